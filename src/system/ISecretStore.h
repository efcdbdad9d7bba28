#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// A place outside the program that keeps secrets for the user from one run to the next:
// the desktop's keyring, or a stand-in that keeps nothing. Every answer comes later from
// the event loop, never from inside the call, since a keyring may first have to be
// unlocked by the user.
class ISecretStore
{
public:
    // found: the key has a secret, which is handed over; false also when the store could
    // not be asked (the reason is in the log).
    using ReadDone = std::function<void(bool found, QByteArray secret)>;
    // done: the store did what was asked.
    using WriteDone = std::function<void(bool done)>;

    virtual ~ISecretStore() = default;
    // False for the stand-in: what is written there is gone when the program ends.
    [[nodiscard]] virtual bool KeepsSecrets() const = 0;
    virtual void Read(const QString& key, ReadDone done) = 0;
    virtual void Write(const QString& key, const QByteArray& secret, WriteDone done = {}) = 0;
    virtual void Remove(const QString& key, WriteDone done = {}) = 0;
};
