#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The object archive of the queue file: little-endian numbers, length-prefixed texts,
// an object count and the class tags that start each record.
//
// A storing archive appends to one buffer, which the caller writes to disk in one go.
// A loading archive works on the whole file's bytes: every read is checked against the
// bytes that remain, so no count or length prefix in a damaged file can make it read
// past the end or allocate more than the file holds. Faults raise CArchiveException
// naming the file.
class CArchive final
{
public:
    enum Mode
    {
        store,
        load
    };

    // data: the file's bytes for a loading archive; ignored when storing.
    CArchive(Mode mode, QString fileName, QByteArray data = QByteArray());

    [[nodiscard]] bool IsStoring() const { return m_mode == store; }
    [[nodiscard]] bool IsLoading() const { return m_mode == load; }
    // What a storing archive has written so far.
    [[nodiscard]] QByteArray TakeBuffer() { return std::move(m_buffer); }

    CArchive& operator<<(quint8 value);
    CArchive& operator<<(quint16 value);
    CArchive& operator<<(qint32 value);
    CArchive& operator<<(quint32 value);
    CArchive& operator<<(quint64 value);
    CArchive& operator>>(quint8& value);
    CArchive& operator>>(quint16& value);
    CArchive& operator>>(qint32& value);
    CArchive& operator>>(quint32& value);
    CArchive& operator>>(quint64& value);

    // Texts in the local 8-bit encoding behind a 1-, 3- or 7-byte length prefix. The
    // reader also takes the wide (UTF-16LE) form that other writers produce.
    void WriteString(const QString& text);
    [[nodiscard]] QString ReadString();

    // The number of objects that follow: 2 bytes, or 0xFFFF and 4 bytes.
    void WriteCount(quint32 count);
    [[nodiscard]] quint32 ReadCount();

    // The tag that starts a record: the class definition the first time, then a
    // reference to it. The reader insists on exactly that sequence for this one class.
    void WriteClass(const char* className, quint16 schema);
    void ReadClass(const char* className, quint16 schema);

private:
    static constexpr quint16 NewClassTag = 0xFFFF;
    static constexpr quint16 ClassTagBit = 0x8000;
    static constexpr quint16 BigObjectTag = 0x7FFF;
    static constexpr quint32 BigClassTagBit = 0x80000000;
    static constexpr quint16 MaxClassNameLength = 64;
    static constexpr quint32 FirstClassIndex = 1;

    void CheckStoring() const;
    void CheckLoading() const;
    [[noreturn]] void Fail(int cause) const;
    template <typename T> void WriteNumber(T value);
    template <typename T> [[nodiscard]] T ReadNumber();
    [[nodiscard]] const char* Take(quint64 size);
    [[nodiscard]] quint64 ReadLength(bool& wide);
    void ReadClassDefinition(const char* className, quint16 schema);

    Mode m_mode;
    QString m_strFileName;
    QByteArray m_buffer; // written bytes, or the bytes being read
    qsizetype m_nPosition = 0;
    bool m_bClassDone = false; // the class definition has been written or read
};
