/*
 * Carries out each read, write and removal as a QtKeychain job and hands the outcome to a callback
 * when the job ends. The public methods create the fitting job and pass it to Start, which sets
 * what all jobs share and launches it; Succeeded then turns the job's error into a yes or no and
 * logs real failures.
 */
#include "system/CKeychainSecretStore.h"

#include "log/CLogger.h"
#include "strings/StringIds.h"

#include <qt6keychain/keychain.h>

#include <utility>

namespace {

// Whether the job did what was asked; a failure other than a missing entry is logged.
bool Succeeded(const QKeychain::Job& job, int failureMessage)
{
    if (job.error() == QKeychain::NoError)
        return true;
    // A missing entry is an ordinary answer, for instance before anything was stored under the
    // key, so it gives false without a warning.
    if (job.error() != QKeychain::EntryNotFound)
        theLogger.Log(levelWarning, failureMessage, job.key(), job.errorString());
    return false;
}

} // namespace

CKeychainSecretStore::CKeychainSecretStore(const QString& service) : m_service(service) {}

void CKeychainSecretStore::Read(const QString& key, ReadDone done)
{
    auto* job = new QKeychain::ReadPasswordJob(m_service); // deletes itself once finished
    Start(*job, key, [done = std::move(done)](QKeychain::Job& finished) {
        const bool found = Succeeded(finished, IDS_LOG_KEYRING_READ_FAILED);
        // The cast holds because this callback is connected only to the read job created above.
        // Unlike in Write and Remove, done is called without a check, so it must not be empty.
        done(found, found ? static_cast<QKeychain::ReadPasswordJob&>(finished).binaryData() : QByteArray());
    });
}

void CKeychainSecretStore::Write(const QString& key, const QByteArray& secret, WriteDone done)
{
    auto* job = new QKeychain::WritePasswordJob(m_service); // deletes itself once finished
    job->setBinaryData(secret);
    Start(*job, key, [done = std::move(done)](QKeychain::Job& finished) {
        const bool kept = Succeeded(finished, IDS_LOG_KEYRING_WRITE_FAILED);
        if (done)
            done(kept);
    });
}

void CKeychainSecretStore::Remove(const QString& key, WriteDone done)
{
    auto* job = new QKeychain::DeletePasswordJob(m_service); // deletes itself once finished
    Start(*job, key, [done = std::move(done)](QKeychain::Job& finished) {
        // An entry that is not there is as removed as can be.
        const bool removed = Succeeded(finished, IDS_LOG_KEYRING_REMOVE_FAILED) ||
                             finished.error() == QKeychain::EntryNotFound;
        if (done)
            done(removed);
    });
}

void CKeychainSecretStore::Start(QKeychain::Job& job, const QString& key,
                                 std::function<void(QKeychain::Job&)> finished)
{
    job.setAutoDelete(true);
    job.setInsecureFallback(false);
    job.setKey(key);
    // Connected before the start, so that the end cannot be missed. The job is passed by reference
    // and deletes itself afterwards, so a callback must not keep it.
    connect(&job, &QKeychain::Job::finished, this,
            [finished = std::move(finished)](QKeychain::Job* done) { finished(*done); });
    job.start();
}
