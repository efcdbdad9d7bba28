// The shared list of file type icons behind the file list: looked up by name alone,
// shared by every instance while any lives.
#include "ui/CSystemImageList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Checks that a file's icon index depends on the type its name gives and not on the file itself,
// and that CSystemImageList keeps one small and one large list for all its instances. The tests
// ask GetIconIndex for the index of a path, and several then use that index on the lists from
// GetImageList. Those lists are shared by the whole process, so each test holds its instances as
// locals, which end with it. The first test relies on this, as it expects no lists at its start,
// and so does the theme test, which needs its icons taken under the theme it sets.
class tst_FileListIcons final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sharesItsListsWhileAnyInstanceLives();
    void givesOneIndexPerFileType_data();
    void givesOneIndexPerFileType();
    void findsTheIconOfAFileThatIsGone();
    void keepsSmallAndLargeListsApart();
    void givesUnknownTypesAGenericIcon();
    void takesTheThemeIconOfTheType();
};

void tst_FileListIcons::sharesItsListsWhileAnyInstanceLives()
{
    QVERIFY(!CSystemImageList::HasSharedLists());
    auto first = std::make_unique<CSystemImageList>();
    QVERIFY(CSystemImageList::HasSharedLists());
    // Asking for an index before the second instance exists gives the lists some content, so the
    // checks below compare lists in use and not two empty ones.
    const int index = first->GetIconIndex(QStringLiteral("/a/report.txt"), false, true);
    auto second = std::make_unique<CSystemImageList>();
    QCOMPARE(second->GetImageList(true), first->GetImageList(true));
    QCOMPARE(second->GetImageList(false), first->GetImageList(false));
    QCOMPARE(second->GetIconIndex(QStringLiteral("/b/other.txt"), false, true), index);

    first.reset();
    QVERIFY(CSystemImageList::HasSharedLists());
    // Read through the second instance once the first is gone: the lists must outlive the instance
    // that created them, icons included.
    QVERIFY(!second->GetImageList(true)->Icon(index).isNull());
    second.reset();
    QVERIFY(!CSystemImageList::HasSharedLists());

    const CSystemImageList third;
    QVERIFY(CSystemImageList::HasSharedLists());
    QVERIFY(third.GetImageList(true));
    QCOMPARE(third.GetImageList(true)->Count(), 0); // created afresh
}

void tst_FileListIcons::givesOneIndexPerFileType_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("same extension, other folders") << "/home/a/notes.txt"
                                                   << "/srv/b/c/todo.txt" << true;
    QTest::newRow("extension in capitals") << "/a/notes.txt"
                                           << "/a/NOTES.TXT" << true;
    QTest::newRow("text and picture") << "/a/notes.txt"
                                      << "/a/photo.png" << false;
    QTest::newRow("picture and document") << "/a/photo.png"
                                          << "/a/paper.pdf" << false;
    // Unrecognised extensions fall back to one generic icon, so two different ones are expected to
    // give the same index.
    QTest::newRow("two unknown types") << "/a/data.qqzz1"
                                       << "/a/data.qqzz2" << true;
}

void tst_FileListIcons::givesOneIndexPerFileType()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    const CSystemImageList icons;
    const int a = icons.GetIconIndex(first, false, true);
    const int b = icons.GetIconIndex(second, false, true);
    // Only equality is compared, because the index values depend on the order in which types are
    // first asked for.
    QCOMPARE(a == b, same);
    QCOMPARE(icons.GetIconIndex(first, false, true), a);
    QCOMPARE(icons.GetIconIndex(first, false, false), a); // both sizes share the index
}

void tst_FileListIcons::findsTheIconOfAFileThatIsGone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Text under a picture's name: an index taken from the content would differ from that of the
    // .png path below, which has no file behind it.
    file.write("not really a picture");
    file.close();
    const CSystemImageList icons;
    const int present = icons.GetIconIndex(path, false, true);
    QVERIFY(QFile::remove(path));
    QCOMPARE(icons.GetIconIndex(path, false, true), present);
    QCOMPARE(icons.GetIconIndex(QStringLiteral("/nowhere/else.png"), false, true), present);
}

void tst_FileListIcons::keepsSmallAndLargeListsApart()
{
    const CSystemImageList icons;
    const CSystemImageList::CImageList* small = icons.GetImageList(true);
    const CSystemImageList::CImageList* large = icons.GetImageList(false);
    QVERIFY(small && large);
    QVERIFY(small != large);
    QCOMPARE(small->IconSize(), QSize(16, 16));
    QCOMPARE(large->IconSize(), QSize(32, 32));
    const int index = icons.GetIconIndex(QStringLiteral("/a/notes.txt"), false, true);
    QCOMPARE(small->Pixmap(index).size(), QSize(16, 16));
    QCOMPARE(large->Pixmap(index).size(), QSize(32, 32));
    // An index beyond the end of the list must give a null icon.
    QVERIFY(small->Icon(index + 1000).isNull());
}

void tst_FileListIcons::givesUnknownTypesAGenericIcon()
{
    const CSystemImageList icons;
    const int index = icons.GetIconIndex(QStringLiteral("/a/archive.qqzz9"), false, true);
    QVERIFY(index >= 0);
    QVERIFY(!icons.GetImageList(true)->Pixmap(index).isNull());
}

void tst_FileListIcons::takesTheThemeIconOfTheType()
{
    const QString themes = QStringLiteral("/usr/share/icons");
    const QString theme = QStringLiteral("Adwaita");
    if (!QDir(themes + QLatin1Char('/') + theme).exists())
        QSKIP("needs an icon theme with type icons");
    // The theme settings belong to the whole application, so both are saved here and put back
    // below.
    const QStringList previousPaths = QIcon::themeSearchPaths();
    const QString previous = QIcon::themeName();
    QIcon::setThemeSearchPaths(previousPaths + QStringList{themes});
    QIcon::setThemeName(theme);
    const CSystemImageList icons;
    const int picture = icons.GetIconIndex(QStringLiteral("/a/photo.png"), false, true);
    const int text = icons.GetIconIndex(QStringLiteral("/a/notes.txt"), false, true);
    // The pixels are taken while the theme is still set, so that the comparison does not depend on
    // the theme restored afterwards.
    const QImage pictureIcon = icons.GetImageList(true)->Pixmap(picture).toImage();
    const QImage textIcon = icons.GetImageList(true)->Pixmap(text).toImage();
    // Restored before the checks, since a failing QVERIFY returns from the function at once and
    // would leave the changed theme to whatever runs next.
    QIcon::setThemeName(previous);
    QIcon::setThemeSearchPaths(previousPaths);
    QVERIFY(!pictureIcon.isNull());
    QVERIFY(pictureIcon != textIcon);
}

QTEST_MAIN(tst_FileListIcons)
#include "tst_filelisticons.moc"
