#include "system/CQuietSecretStore.h"

#include <utility>

void CQuietSecretStore::Read(const QString&, ReadDone done)
{
    Later([done = std::move(done)] { done(false, QByteArray()); });
}

void CQuietSecretStore::Write(const QString&, const QByteArray&, WriteDone done)
{
    if (done)
        Later([done = std::move(done)] { done(false); });
}

void CQuietSecretStore::Remove(const QString&, WriteDone done)
{
    // Nothing is kept, so nothing is left under the key: that is what was asked.
    if (done)
        Later([done = std::move(done)] { done(true); });
}

// From the event loop, as a keyring answers, so that callers have one way to be called.
void CQuietSecretStore::Later(std::function<void()> answer)
{
    QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
}
