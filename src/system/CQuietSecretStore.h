#pragma once

#include "system/ISecretStore.h"

#include <QObject>

// The stand-in where the desktop has no keyring: it keeps nothing, so that a password is
// asked again at the next start, and it answers as a keyring that holds nothing would.
class CQuietSecretStore final : public QObject, public ISecretStore
{
    Q_OBJECT

public:
    CQuietSecretStore() = default;
    ~CQuietSecretStore() override = default;
    Q_DISABLE_COPY_MOVE(CQuietSecretStore)

    [[nodiscard]] bool KeepsSecrets() const override { return false; }
    void Read(const QString& key, ReadDone done) override;
    void Write(const QString& key, const QByteArray& secret, WriteDone done = {}) override;
    void Remove(const QString& key, WriteDone done = {}) override;

private:
    void Later(std::function<void()> answer);
};
