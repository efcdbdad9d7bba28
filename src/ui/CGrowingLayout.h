#pragma once

#include <QHash>
#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

// Lets a window built at fixed template places grow: the template's size is its
// smallest, where every control stays at its place. What a window gains goes to the
// controls that can use it (the list takes the room, boxes and bars widen), and the
// controls below or right of them move along.
class CGrowingLayout final : public QObject
{
    Q_OBJECT

public:
    enum Anchor : int
    {
        fixed = 0,
        moveRight = 1,
        moveDown = 2,
        growWide = 4,
        growTall = 8,
    };

    // client: the area the controls are children of, at its template size.
    explicit CGrowingLayout(QWidget& client);
    Q_DISABLE_COPY_MOVE(CGrowingLayout)

    // How widget follows growth; its place now is its place at the smallest size.
    void Follow(QWidget& widget, int anchors);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Place
    {
        QRect base;
        int anchors = fixed;
    };
    void Apply();

    QWidget& m_client;
    const QSize m_baseSize;
    QHash<QWidget*, Place> m_places;
};
