#pragma once

#include "protocol/CRequestBody.h"

#include <QIODevice>

// A read-only, seekable device over an encoded request body, for Qt's HTTP client to
// read the upload from. Release() lets go of the body's memory as soon as the request
// is over (the client keeps the device itself a while longer); reads after that fail.
class CBodyDevice final : public QIODevice
{
    Q_OBJECT

public:
    explicit CBodyDevice(CRequestBody body, QObject* parent = nullptr);

    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override { return m_size; }
    void Release();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    CRequestBody m_body;
    qint64 m_size;
    bool m_released = false;
};
