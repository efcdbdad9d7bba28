#pragma once

#include "protocol/CRequestBody.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <memory>
#include <vector>

// One call to the server script: named form fields, encoded as a
// multipart/form-data body, and the address it goes to.
class CRequest final
{
public:
    // One form field of the body.
    class Part final
    {
    public:
        Part(QByteArray data, QByteArray disposition, QByteArray contentType);
        ~Part();
        Part(const Part&) = delete;
        Part& operator=(const Part&) = delete;
        QByteArray m_data;        // the field's value, a private copy
        QByteArray m_disposition; // the Content-Disposition line, without line end
        QByteArray m_contentType; // the Content-Type line without line end, or empty
        // Or the value is a range of a file, read only when the body is: a descriptor of
        // its own, open for as long as the part lives.
        int m_fd = -1;
        qint64 m_offset = 0;
        qint64 m_rangeLength = 0;
        std::shared_ptr<IFileRangeObserver> m_observer; // hears the range's bytes as they are read
        [[nodiscard]] quint32 m_length() const { return quint32(m_fd >= 0 ? m_rangeLength : m_data.size()); }
        // The bytes this part adds to the encoded body.
        [[nodiscard]] quint64 EncodedLength() const;
    };

    static constexpr int BoundaryLength = 42;

    CRequest(const QString& serverUrl, const QString& scriptPath);
    ~CRequest();
    CRequest(const CRequest&) = delete;
    CRequest& operator=(const CRequest&) = delete;

    // A text field; the value is the text's bytes in the local 8-bit encoding.
    void AddField(const QString& name, const QString& text);
    // A text field whose bytes are given as they are (the UTF-8 file name).
    void AddField(const QString& name, const QByteArray& bytes);
    // An unsigned decimal number as a text field.
    void AddNumber(const QString& name, quint64 value);
    // A field of raw bytes, sent as application/octet-stream. The bytes are taken
    // over without a copy.
    void AddBinary(const QString& name, QByteArray bytes);
    // A field of raw bytes as AddBinary, whose value is length bytes of the open file fd
    // from offset on, read when the body is sent. Throws CFileException when fd cannot
    // be kept. observer, when given, hears the bytes each time they are read.
    void AddFileRange(const QString& name, int fd, qint64 offset, qint64 length,
                      std::shared_ptr<IFileRangeObserver> observer = {});
    // Adding a name that is already there replaces its part in place. Throws
    // std::length_error when the body would outgrow 32 bits.
    void AddPart(const QString& name, QByteArray data, QByteArray disposition, QByteArray contentType);

    // The exact number of bytes Encode writes.
    [[nodiscard]] quint32 GetLength() const { return m_length; }
    // Writes the body into buffer, which holds exactly GetLength() bytes, and sets
    // headers to the Content-Type line (ending in a single line feed).
    void Encode(char* buffer, QByteArray& headers) const;
    // The encoded body as one byte array of exactly GetLength() bytes.
    [[nodiscard]] QByteArray Encode(QByteArray& headers) const;
    // The same bytes as pieces that share the large byte fields with this request
    // instead of copying them; sets headers as Encode does.
    [[nodiscard]] CRequestBody EncodeBody(QByteArray& headers) const;
    // The one-line text form for the log.
    [[nodiscard]] QString Dump() const;

    // Field names in body order.
    [[nodiscard]] std::vector<QByteArray> FieldOrder() const;

    QString m_serverUrl;
    QString m_scriptPath;
    QByteArray m_boundary;

private:
    struct Entry
    {
        QByteArray name;
        std::unique_ptr<Part> part;
    };

    // Calls visit(name, part) for every part in body order.
    template <typename Visit> void ForEachPart(Visit visit) const;
    // Writes the body through writer.Put (framing) and writer.PutData (field values).
    template <typename Writer> void EncodeParts(Writer& writer) const;
    [[nodiscard]] QByteArray ContentTypeHeader() const;
    void AddPart(const QString& name, std::unique_ptr<Part> part);
    [[nodiscard]] static QByteArray BinaryDisposition(const QString& name);
    [[nodiscard]] Entry* Find(const QByteArray& name, int bucket);

    // 17 buckets never resized; the newest entry of a bucket is at its back.
    std::array<std::vector<Entry>, 17> m_parts;
    quint32 m_length = BoundaryLength + 4;
};
