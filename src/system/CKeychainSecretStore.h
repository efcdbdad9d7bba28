#pragma once

#include "system/ISecretStore.h"

#include <QObject>
#include <QString>

namespace QKeychain {
class Job;
}

// The desktop's keyring through QtKeychain: the Secret Service (GNOME Keyring, KeePassXC,
// KWallet's) on Linux. Secrets are stored under the service name and a key, never in
// a plain file: QtKeychain's fallback to its own settings file stays off.
class CKeychainSecretStore final : public QObject, public ISecretStore
{
    Q_OBJECT

public:
    explicit CKeychainSecretStore(const QString& service);
    ~CKeychainSecretStore() override = default;
    Q_DISABLE_COPY_MOVE(CKeychainSecretStore)

    [[nodiscard]] bool KeepsSecrets() const override { return true; }
    void Read(const QString& key, ReadDone done) override;
    void Write(const QString& key, const QByteArray& secret, WriteDone done = {}) override;
    void Remove(const QString& key, WriteDone done = {}) override;

private:
    // Starts a job that deletes itself once it has finished; its answer is dropped when
    // this store is gone by then.
    void Start(QKeychain::Job& job, const QString& key, std::function<void(QKeychain::Job&)> finished);

    QString m_service;
};
