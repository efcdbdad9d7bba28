// Drops onto the file list of the real main window: local files and folders join the
// queue and the list, other drags are refused, a name that is not text is told in a
// message box, and a drop during an upload is sent in the same run.
#include "app/CQbexApp.h"
#include "common/CAppFixture.h"
#include "common/CFakeBrowser.h"
#include "common/CRawNames.h"
#include "common/CTestHome.h"
#include "common/TopLevelWidget.h"
#include "log/CLogger.h"
#include "queue/CUploadQueue.h"
#include "ui/CQbexDlg.h"
#include "ui/CWidgetUi.h"

#include <QAbstractItemView>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The application object running its real main window; a test body runs inside the
// window's modal run, which ends after it.
class CDropFixture final : public CAppFixtureWith<CWidgetUi>
{
public:
    void Run(const std::function<void()>& body)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            window = FindTopLevel<CQbexDlg>();
            list = window ? window->findChild<QAbstractItemView*>(QStringLiteral("fileList")) : nullptr;
            ran = true;
            if (list)
                body();
            app->PostQuit();
        });
        app->InitInstance();
        QVERIFY(ran);
        QVERIFY2(window, "the main window did not run");
        QVERIFY2(list, "the main window has no file list named fileList");
    }

    [[nodiscard]] QString Path(const QString& relative) const
    {
        return root.path() + QLatin1Char('/') + relative;
    }

    void WriteFile(const QString& relative) const
    {
        QDir().mkpath(QFileInfo(Path(relative)).absolutePath());
        QFile file(Path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(relative.toUtf8());
    }

    // Drags the addresses over the list and drops them, as the desktop does; returns
    // whether the drop was taken, and as a copy.
    bool Drop(const QList<QUrl>& urls) const
    {
        QMimeData data;
        data.setUrls(urls);
        return Drop(data);
    }
    bool Drop(const QMimeData& data) const
    {
        QWidget* target = list->viewport();
        const QPoint at = target->rect().center();
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(at), offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        QCoreApplication::processEvents(); // the files are added once the drop has ended
        return enter.isAccepted() && drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
    }

    [[nodiscard]] QStringList Queued() const
    {
        QStringList paths;
        for (const auto& file : app->Queue().Files())
            paths << QDir(root.path()).relativeFilePath(file->m_strPath);
        return paths;
    }

    QTemporaryDir root;
    CQbexDlg* window = nullptr;
    QAbstractItemView* list = nullptr;
};

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class TestDrop final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dropOnTheFileList_data();
    void dropOnTheFileList();
    void dropDuringAnUploadIsSentInTheSameRun();
    void namesThatAreNotTextAreReportedNotDropped();
};

void TestDrop::dropOnTheFileList_data()
{
    QTest::addColumn<QStringList>("dropped"); // relative paths, or whole addresses with a scheme
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("files and a folder")
        << QStringList{"a", "d"} << true << QStringList{"a", "d/.hidden", "d/sub/y", "d/x"};
    QTest::newRow("web addresses only are refused")
        << QStringList{"http://127.0.0.1/a", "ftp://127.0.0.1/b"} << false << QStringList{};
    QTest::newRow("local files among web addresses")
        << QStringList{"http://127.0.0.1/a", "a"} << true << QStringList{"a"};
    QTest::newRow("an empty folder") << QStringList{"e"} << true << QStringList{};
}

void TestDrop::dropOnTheFileList()
{
    QFETCH(QStringList, dropped);
    QFETCH(bool, taken);
    QFETCH(QStringList, added);
    CDropFixture f;
    for (const char* name : {"a", "d/x", "d/.hidden", "d/sub/y"})
        f.WriteFile(name);
    QDir().mkpath(f.Path("e"));
    f.Run([&] {
        QList<QUrl> urls;
        for (const QString& entry : dropped)
            urls << (entry.contains(u':') ? QUrl(entry) : QUrl::fromLocalFile(f.Path(entry)));
        QCOMPARE(f.Drop(urls), taken);
        QCOMPARE(Sorted(f.Queued()), added);
        QCOMPARE(f.list->model()->rowCount(), int(added.size()));
    });
}

void TestDrop::dropDuringAnUploadIsSentInTheSameRun()
{
    CDropFixture f;
    for (const char* name : {"first", "d/late1", "d/late2", "late3"})
        f.WriteFile(name);
    f.Run([&] {
        f.app->AddFiles({f.Path("first")});
        f.app->StartUpload(QStringLiteral("http://127.0.0.1"));
        QVERIFY(f.app->IsUploading());
        auto* addButton = f.window->findChild<QPushButton*>(QStringLiteral("addFilesButton"));
        QVERIFY(addButton);
        QVERIFY(addButton->isEnabled()); // added files join the run, as dropped ones do
        QStringList announced;
        bool dropped = false;
        while (f.app->IsUploading() && f.browser->m_unanswered > 0) {
            if (f.browser->LastCommand() == QLatin1String("SET_FILE_INIT")) {
                announced << QString::fromUtf8(f.browser->LastField("filename"));
                f.browser->Succeed(QStringLiteral("SET_FILE_INIT"),
                                   {{QStringLiteral("fileid"), QStringLiteral("7")}});
            } else {
                f.browser->Succeed(QStringLiteral("SET_FILE_SEND"));
            }
            if (!std::exchange(dropped, true)) {
                QVERIFY(f.Drop({QUrl::fromLocalFile(f.Path("d")), QUrl::fromLocalFile(f.Path("late3"))}));
                QCOMPARE(f.list->model()->rowCount(), 4);
            }
        }
        QVERIFY(!f.app->IsUploading());
        QCOMPARE(Sorted(announced), (QStringList{"first", "late1", "late2", "late3"}));
        for (const auto& file : f.app->Queue().Files())
            QCOMPARE(file->m_nState, qint32(stateComplete));
        QVERIFY(addButton->isEnabled());
    });
}

// A file manager's drop names files by addresses whose bytes are percent-encoded, also
// bytes that are not UTF-8: a folder with such a file among good ones, and such a file
// itself. Each message box is real, read and closed as the user would.
void TestDrop::namesThatAreNotTextAreReportedNotDropped()
{
    CDropFixture f;
    f.WriteFile("d/ok");
    const QByteArray root = QFile::encodeName(f.root.path());
    CRawNames names(root);
    QVERIFY(names.MakeFile("d/caf\xE9"));
    QVERIFY(names.MakeFile("b\xE9.txt"));
    QStringList shown;
    f.Run([&] {
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&shown] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        closer.start(20);
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), "file://" + root.toPercentEncoding("/") +
                                                          "/d\r\nfile://" + root.toPercentEncoding("/") +
                                                          "/b%E9.txt\r\n");
        QVERIFY(f.Drop(data));
        QCOMPARE(f.Queued(), QStringList{"d/ok"});
        QCOMPARE(f.list->model()->rowCount(), 1);
    });
    const QString text = QStringLiteral("The name of this file cannot be used: ") + f.root.path();
    QCOMPARE(shown, (QStringList{text + QLatin1String("/d/caf\\xE9"), text + QLatin1String("/b\\xE9.txt")}));
}

QTEST_MAIN(TestDrop)
#include "tst_drop.moc"
