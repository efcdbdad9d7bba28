#pragma once

#include "app/CQbexApp.h"
#include "common/CAppFixture.h"
#include "queue/CUploadQueue.h"
#include "ui/CQbexDlg.h"

#include <QComboBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <iterator>
#include <memory>

// An application object with a fake browser and a queue of real files in a home of its
// own, and the real main window over it, initialised and shown as the modal run has it.
class CMainWindowFixture final : public CAppFixture
{
public:
    // Queues one file of size bytes per letter of states: N new, P half sent,
    // C complete, E failed. Names run file000.txt, file001.txt, ...
    void Queue(const QString& states, qint64 size = 1000)
    {
        QStringList paths;
        for (qsizetype i = 0; i < states.size(); ++i) {
            const QString name = QStringLiteral("file%1.txt").arg(m_nFiles++, 3, 10, QLatin1Char('0'));
            paths << home.WriteFile(QStringLiteral("files/") + name, QByteArray(size, 'q'));
        }
        const int first = int(app->Queue().Files().size());
        app->AddFiles(paths);
        for (qsizetype i = 0; i < states.size(); ++i)
            SetState(first + int(i), states.at(i).toLatin1());
    }

    // Moves a queued file to a state the way an upload does, through the application.
    void SetState(int index, char state)
    {
        CFileDescriptor* file = File(index);
        switch (state) {
        case 'P':
            file->m_nUploaded = file->m_nSize / 2;
            break;
        case 'C':
            file->m_nUploaded = file->m_nSize;
            break;
        case 'E':
            app->Queue().OnFileError(file, QStringLiteral("Sharing violation"));
            return;
        default:
            return;
        }
        app->Queue().UpdateFileState(file);
    }

    [[nodiscard]] CFileDescriptor* File(int index) const
    {
        return std::next(app->Queue().Files().cbegin(), index)->get();
    }

    [[nodiscard]] QStringList Names() const
    {
        QStringList names;
        for (const auto& file : app->Queue().Files())
            names << file->m_strName;
        return names;
    }

    // x for each queued file whose selected flag is set, - for the others.
    [[nodiscard]] QString SelectedFlags() const
    {
        QString marks;
        for (const auto& file : app->Queue().Files())
            marks += file->m_bSelected ? QLatin1Char('x') : QLatin1Char('-');
        return marks;
    }

    CQbexDlg& Window()
    {
        if (!m_pDlg) {
            m_pDlg = std::make_unique<CQbexDlg>(*app);
            m_pDlg->OnInitDialog();
            m_pDlg->show();
        }
        return *m_pDlg;
    }

    void DestroyWindow() { m_pDlg.reset(); }

    // What the application object does after each change. It reaches its main window
    // only during the modal run, so the tests refresh in its place.
    void Refresh() { Window().RefreshWindow(); }

    template <typename T> [[nodiscard]] T* Find(const QString& name) { return Window().findChild<T*>(name); }

    [[nodiscard]] QTreeView* List() { return Find<QTreeView>(QStringLiteral("fileList")); }
    [[nodiscard]] QComboBox* HostBox() { return Find<QComboBox>(QStringLiteral("hostBox")); }

    // Selects the rows marked x, as a user's clicks would.
    void Select(const QString& marks)
    {
        QTreeView* list = List();
        QItemSelection selection;
        for (int row = 0; row < marks.size(); ++row) {
            if (marks.at(row) == QLatin1Char('x'))
                selection.select(list->model()->index(row, 0), list->model()->index(row, 0));
        }
        list->selectionModel()->select(selection,
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // x for each row selected in the list, - for the others.
    [[nodiscard]] QString SelectedRows()
    {
        QString marks;
        QTreeView* list = List();
        for (int row = 0; row < list->model()->rowCount(); ++row)
            marks += list->selectionModel()->isRowSelected(row, QModelIndex()) ? QLatin1Char('x')
                                                                               : QLatin1Char('-');
        return marks;
    }

    void TypeHost(const QString& host) { HostBox()->setEditText(host); }

    std::unique_ptr<CQbexDlg> m_pDlg;
    int m_nFiles = 0;
};

// Opens the list's context menu over a row of the view as a right click does, and runs
// what = "menu seen" inside it; the menu is closed afterwards unless what triggered an
// action.
inline void WithContextMenu(CMainWindowFixture& f, int row, const std::function<void(QMenu&)>& what)
{
    QTreeView* list = f.List();
    const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
    bool seen = false;
    QTimer::singleShot(0, &f.Window(), [&] {
        auto* menu = f.Window().findChild<QMenu*>(QStringLiteral("fileListMenu"));
        QVERIFY(menu);
        seen = true;
        what(*menu);
        menu->close();
    });
    Q_EMIT list->customContextMenuRequested(at);
    QVERIFY(seen);
}
