#include "queue/CArchive.h"

#include "queue/CFileException.h"

#include <QStringDecoder>
#include <QtEndian>

#include <cstring>

namespace {

// Length prefixes: one byte below 0xFF, else 0xFF and a word below 0xFFFE, else 0xFF,
// 0xFFFF and a double word. The word 0xFFFE after 0xFF marks a wide text.
constexpr quint8 ByteLengthEscape = 0xFF;
constexpr quint16 WideTextMarker = 0xFFFE;
constexpr quint16 WordLengthEscape = 0xFFFF;
constexpr quint32 LongestText = 0xFFFFFFFE;
constexpr quint16 CountEscape = 0xFFFF;

} // namespace

CArchive::CArchive(Mode mode, QString fileName, QByteArray data)
    : m_mode(mode), m_strFileName(std::move(fileName)), m_buffer(std::move(data))
{
    // A storing archive may be handed the buffer of an earlier save to write into again.
    if (mode == store) {
        m_buffer.resize(0);
        m_buffer.reserve(4096);
    }
}

void CArchive::CheckStoring() const
{
    if (!IsStoring())
        Fail(CArchiveException::readOnly);
}

void CArchive::CheckLoading() const
{
    if (!IsLoading())
        Fail(CArchiveException::writeOnly);
}

void CArchive::Fail(int cause) const
{
    throw CArchiveException(cause, m_strFileName);
}

template <typename T> void CArchive::WriteNumber(T value)
{
    CheckStoring();
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    m_buffer.append(bytes, qsizetype(sizeof(T)));
}

template <typename T> T CArchive::ReadNumber()
{
    return qFromLittleEndian<T>(Take(sizeof(T)));
}

const char* CArchive::Take(quint64 size)
{
    CheckLoading();
    // Compared before anything is allocated for the data, so a damaged length costs nothing.
    if (size > quint64(m_buffer.size() - m_nPosition))
        Fail(CArchiveException::endOfFile);
    const char* data = m_buffer.constData() + m_nPosition;
    m_nPosition += qsizetype(size);
    return data;
}

CArchive& CArchive::operator<<(quint8 value)
{
    WriteNumber(value);
    return *this;
}
CArchive& CArchive::operator<<(quint16 value)
{
    WriteNumber(value);
    return *this;
}
CArchive& CArchive::operator<<(qint32 value)
{
    WriteNumber(value);
    return *this;
}
CArchive& CArchive::operator<<(quint32 value)
{
    WriteNumber(value);
    return *this;
}
CArchive& CArchive::operator<<(quint64 value)
{
    WriteNumber(value);
    return *this;
}
CArchive& CArchive::operator>>(quint8& value)
{
    value = ReadNumber<quint8>();
    return *this;
}
CArchive& CArchive::operator>>(quint16& value)
{
    value = ReadNumber<quint16>();
    return *this;
}
CArchive& CArchive::operator>>(qint32& value)
{
    value = ReadNumber<qint32>();
    return *this;
}
CArchive& CArchive::operator>>(quint32& value)
{
    value = ReadNumber<quint32>();
    return *this;
}
CArchive& CArchive::operator>>(quint64& value)
{
    value = ReadNumber<quint64>();
    return *this;
}

void CArchive::WriteString(const QString& text)
{
    CheckStoring();
    const QByteArray bytes = text.toLocal8Bit();
    const quint64 length = quint64(bytes.size());
    if (length < ByteLengthEscape) {
        *this << quint8(length);
    } else if (length < WideTextMarker) {
        *this << ByteLengthEscape << quint16(length);
    } else if (length <= LongestText) {
        *this << ByteLengthEscape << WordLengthEscape << quint32(length);
    } else {
        Fail(CArchiveException::genericException);
    }
    m_buffer.append(bytes);
}

quint64 CArchive::ReadLength(bool& wide)
{
    wide = false;
    quint8 byteLength = 0;
    *this >> byteLength;
    if (byteLength < ByteLengthEscape)
        return byteLength;
    quint16 wordLength = 0;
    *this >> wordLength;
    if (wordLength == WideTextMarker) {
        // The wide marker is followed by a length prefix of the plain kinds, counting
        // UTF-16 code units; a second marker is not looked for.
        wide = true;
        *this >> byteLength;
        if (byteLength < ByteLengthEscape)
            return byteLength;
        *this >> wordLength;
    }
    if (wordLength < WordLengthEscape)
        return wordLength;
    quint32 longLength = 0;
    *this >> longLength;
    return longLength;
}

QString CArchive::ReadString()
{
    bool wide = false;
    const quint64 length = ReadLength(wide);
    if (!wide) {
        // A text may begin with U+FEFF (a file name can): it is a character here, not a
        // byte-order mark to skip.
        QStringDecoder decode(QStringDecoder::System, QStringDecoder::Flag::ConvertInitialBom);
        return decode(QByteArrayView(Take(length), qsizetype(length)));
    }
    const char* units = Take(2 * length);
    QString text(qsizetype(length), Qt::Uninitialized);
    for (quint64 i = 0; i < length; ++i)
        text[qsizetype(i)] = QChar(qFromLittleEndian<quint16>(units + 2 * i));
    return text;
}

void CArchive::WriteCount(quint32 count)
{
    if (count < CountEscape)
        *this << quint16(count);
    else
        *this << CountEscape << count;
}

quint32 CArchive::ReadCount()
{
    quint16 shortCount = 0;
    *this >> shortCount;
    if (shortCount != CountEscape)
        return shortCount;
    quint32 longCount = 0;
    *this >> longCount;
    return longCount;
}

void CArchive::WriteClass(const char* className, quint16 schema)
{
    CheckStoring();
    if (m_bClassDone) {
        *this << quint16(ClassTagBit | FirstClassIndex);
        return;
    }
    const auto nameLength = quint16(std::strlen(className));
    *this << NewClassTag << schema << nameLength;
    m_buffer.append(className, nameLength);
    m_bClassDone = true;
}

void CArchive::ReadClass(const char* className, quint16 schema)
{
    quint16 tag = 0;
    *this >> tag;
    if (tag == NewClassTag) {
        // The one class is defined once, by the first record.
        if (m_bClassDone)
            Fail(CArchiveException::badIndex);
        ReadClassDefinition(className, schema);
        m_bClassDone = true;
        return;
    }
    quint32 objectTag = 0;
    if (tag == BigObjectTag)
        *this >> objectTag;
    else
        objectTag = (quint32(tag & ClassTagBit) << 16) | (tag & ~ClassTagBit);
    // Anything but a reference to the class already defined (a null object, a reference
    // to an earlier object, an undefined class index) has no place in this file.
    if (!m_bClassDone || objectTag != (BigClassTagBit | FirstClassIndex))
        Fail(CArchiveException::badIndex);
}

void CArchive::ReadClassDefinition(const char* className, quint16 schema)
{
    quint16 loadedSchema = 0;
    quint16 nameLength = 0;
    *this >> loadedSchema >> nameLength;
    if (nameLength >= MaxClassNameLength)
        Fail(CArchiveException::badClass);
    const char* name = Take(nameLength);
    if (QByteArray::fromRawData(name, nameLength) != QByteArray(className))
        Fail(CArchiveException::badClass);
    if (loadedSchema != schema)
        Fail(CArchiveException::badSchema);
}
