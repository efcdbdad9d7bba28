#pragma once

#include "common/CAppFixture.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The real application object over a fake browser, in a home of its own, with helpers
// to queue real files.
struct CUploadFixture : public CAppFixture
{

    // Creates a file with this content under the home and queues it.
    CFileDescriptor* Queue(const QString& name, const QByteArray& content);
    [[nodiscard]] QString FilePath(const QString& name) const;
    [[nodiscard]] CControllerLayer& Controller() { return app->Controller(); }
    [[nodiscard]] int Posts() const { return int(browser->m_navigations.size()); }
    [[nodiscard]] QByteArray Posted(int index, const QByteArray& field) const;
    void Start() { app->StartUpload(QStringLiteral("http://127.0.0.1:9")); }
};
