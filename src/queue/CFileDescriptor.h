#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class CArchive;

// What tells one version of a file from another without reading it: a rewrite changes
// the modification time, a replacement the inode, growing or shrinking the size.
struct CFileVersion
{
    quint64 m_nSize = 0;
    qint64 m_nModifiedNs = 0; // nanoseconds since the epoch
    quint64 m_nDevice = 0;
    quint64 m_nInode = 0;

    friend bool operator==(const CFileVersion& a, const CFileVersion& b)
    {
        return a.m_nSize == b.m_nSize && a.m_nModifiedNs == b.m_nModifiedNs && a.m_nDevice == b.m_nDevice &&
               a.m_nInode == b.m_nInode;
    }
    friend bool operator!=(const CFileVersion& a, const CFileVersion& b) { return !(a == b); }
};

// The digest of a file's first bytes, recorded when the server confirmed them, so that a
// file rewritten in place with its size and time put back is noticed before the rest is
// sent after it, and a file the server proved identical can say so.
struct CFileDigest
{
    QString m_strAlgorithm;
    quint64 m_nCount = 0;
    QByteArray m_hex;               // as the algorithm's usual tool prints it
    bool m_bServerVerified = false; // the server's digest of these bytes matched this one

    friend bool operator==(const CFileDigest& a, const CFileDigest& b)
    {
        return a.m_strAlgorithm == b.m_strAlgorithm && a.m_nCount == b.m_nCount && a.m_hex == b.m_hex &&
               a.m_bServerVerified == b.m_bServerVerified;
    }
};

enum FileState : qint32
{
    stateNew = 0,
    statePartial = 1,
    stateComplete = 2,
    stateError = 3,
};

// One queued file: what it is, how far it has been uploaded, and the open file
// while it is being uploaded. File operations raise CFileException.
class CFileDescriptor final
{
public:
    // An empty descriptor, as the queue file reader creates it.
    CFileDescriptor() = default;
    // A new entry for a file that was just added.
    CFileDescriptor(QString name, QString path, quint64 size);
    ~CFileDescriptor();
    Q_DISABLE_COPY_MOVE(CFileDescriptor)

    // The name under which the queue file knows this class.
    static constexpr const char* ClassName = "CFileDescriptor";
    static constexpr quint16 Schema = 1;

    // Writes or reads the body of one record, depending on the archive's direction.
    void Serialize(CArchive& ar);

    // Opens the file for reading (others may read, not write), measures it again
    // and moves the read position to m_nUploaded.
    void OpenForUpload();
    // After OpenForUpload: the server holds part of another version of this file than
    // the one just opened (its size differs from the queue's, or from the version the
    // server was sent), so continuing would mix the two.
    [[nodiscard]] bool ChangedSinceAnnounced() const { return m_bChangedSinceAnnounced; }
    // Forgets the server's copy: the opened version is announced and sent from byte 0.
    void StartOver();
    // Whether the open file's size or modification time moved since it was opened.
    [[nodiscard]] bool ChangedSinceOpened() const;
    [[nodiscard]] QString GetFileName() const;
    // Moves the read position over the next block of up to count bytes, as far as the
    // file reaches now, without reading it: the block is read when it is sent. Returns
    // its length; m_nUploaded follows the position.
    quint32 TakeBlock(quint32 count);
    // The open file, for reading a block while it is sent; -1 when closed.
    [[nodiscard]] int Handle() const { return m_fd; }
    void SeekTo(quint64 position);
    [[nodiscard]] bool IsComplete() const;
    // New, or partly sent with bytes still to go: a run sends it.
    [[nodiscard]] bool HasBytesToSend() const
    {
        return m_nState == stateNew || (m_nState == statePartial && m_nUploaded < m_nSize);
    }
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }

    qint32 m_nState = stateNew;
    qint32 m_nFileId = 0;
    QString m_strName;
    QString m_strPath;
    quint64 m_nSize = 0;
    quint64 m_nUploaded = 0;
    QString m_strInfo;
    bool m_bSelected = false;

    // Confirmation tracking while the file is being uploaded. m_nUploaded follows the
    // read position, so it runs ahead of the server by the block in flight; the queue
    // file must never claim bytes the server has not confirmed.
    void BeginTracking();                          // the server holds everything up to m_nUploaded
    void Confirm() { m_nConfirmed = m_nUploaded; } // the server accepted everything read so far
    void EndTracking() { m_bTracking = false; }
    // Moves m_nUploaded back to the last confirmed byte; the open file follows.
    void RollBackToConfirmed();
    [[nodiscard]] bool IsTracking() const { return m_bTracking; }
    [[nodiscard]] quint64 ConfirmedCount() const { return m_bTracking ? m_nConfirmed : m_nUploaded; }
    // What the queue file stores: the confirmed count, and a state that never says
    // more than the server has (stateError is stored as stateNew).
    [[nodiscard]] quint64 StoredUploaded() const { return ConfirmedCount(); }
    [[nodiscard]] qint32 StoredState() const;

    // The version of the file the server holds (part of), when known: recorded when the
    // file is opened for upload, and kept beside the queue file across restarts.
    std::optional<CFileVersion> m_knownVersion;
    // The digest of the bytes the server confirmed, kept beside the version.
    std::optional<CFileDigest> m_confirmedDigest;
    // Complete, and the server's digest of the whole file matched the file's.
    [[nodiscard]] bool IsVerified() const;

    // What the application's totals last counted for this entry; lets one changed
    // file be accounted for without walking the whole queue.
    quint64 m_nCountedSize = 0;
    quint64 m_nCountedUploaded = 0;
    bool m_bCountedFailed = false;

private:
    int m_fd = -1;
    quint64 m_nPosition = 0;
    bool m_bTracking = false;
    quint64 m_nConfirmed = 0;
    CFileVersion m_openVersion;
    bool m_bChangedSinceAnnounced = false;
};
