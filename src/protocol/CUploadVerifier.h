#pragma once

#include "protocol/CRunningDigest.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class CBlockDigest;
class CFileDescriptor;
class CResponse;
class IFileRangeObserver;
struct CFileDigest;

// The digests of the file one controller sends, and their comparison with what a
// verifying server says it holds (server/README.md, "Verification"). It keeps the digest
// of the file's confirmed bytes, and that of the block in flight as the request body
// reads it, so that in the normal path no byte is read twice; only where bytes were not
// seen, or the server holds another count than the client sent, is the file read again.
// One per controller, never shared: each transfer keeps its own.
class CUploadVerifier final
{
public:
    enum class Verdict
    {
        unverified,  // the answer carries no proof this client can check
        matches,     // the server's digest of the bytes it holds equals the file's
        differs,     // it does not: the server's copy is not the file
        unknownFile, // the server does not know the file id (any more)
    };
    struct CJudgement
    {
        Verdict verdict = Verdict::unverified;
        quint64 held = 0; // the bytes the server holds, with matches and differs
    };

    // The answer fields a verifying server adds.
    static const QString FieldDigestName;
    static const QString FieldHeldBytes;
    static const QString FieldHeldDigest;
    static const QString FieldFileStatus;

    CUploadVerifier();
    ~CUploadVerifier();
    CUploadVerifier(const CUploadVerifier&) = delete;
    CUploadVerifier& operator=(const CUploadVerifier&) = delete;

    // The file was opened to be sent from its m_nUploaded on: hashes what comes before
    // (once per opening; nothing for a file sent from its start). Throws CFileException.
    void Open(const CFileDescriptor& file);
    // The file is sent from its first byte.
    void Restart();
    // The opened file's first bytes differ from the digest recorded when they were
    // confirmed: it was rewritten in place. False when nothing was recorded to compare.
    [[nodiscard]] bool DiffersFromRecord(const CFileDescriptor& file);

    // What hears the next block's bytes while it is sent.
    [[nodiscard]] std::shared_ptr<IFileRangeObserver> BeginBlock(quint64 start, quint64 length);
    // Compares the answer's proof with the file. Throws CFileException when the file
    // cannot be read where it must be.
    [[nodiscard]] CJudgement Judge(const CResponse& response, const CFileDescriptor& file);
    // The server holds the file's first count bytes: they are the confirmed ones from now
    // on. Returns the digest to record; proved: the server's digest matched.
    CFileDigest ConfirmAt(const CFileDescriptor& file, quint64 count, bool proved);

    // The digest of the confirmed bytes.
    [[nodiscard]] const CRunningDigest& Confirmed() const { return m_confirmed; }

private:
    // The digest of the file's first count bytes, from the nearest digest at or before
    // count, reading the rest from the file.
    [[nodiscard]] CRunningDigest DigestAt(const CFileDescriptor& file, quint64 count) const;
    [[nodiscard]] static bool ReadNumber(const QString& text, quint64& value);

    CRunningDigest m_confirmed;
    std::shared_ptr<CBlockDigest> m_block;
    // The digest last computed for an answer, kept for the ConfirmAt that follows.
    std::optional<CRunningDigest> m_judged;
};
