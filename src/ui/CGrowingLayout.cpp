/*
 * Moves and stretches the followed widgets whenever the client is resized. Follow records a
 * widget's geometry, the event filter notices the resize, and Apply works out each place afresh
 * from that record, so repeated resizing adds up no error.
 */
#include "ui/CGrowingLayout.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

CGrowingLayout::CGrowingLayout(QWidget& client)
    : QObject(&client), m_client(client), m_baseSize(client.size())
{
    client.setMinimumSize(m_baseSize);
    client.installEventFilter(this);
}

void CGrowingLayout::Follow(QWidget& widget, int anchors)
{
    m_places.insert(&widget, Place{widget.geometry(), anchors});
    // Keeps Apply from reaching a destroyed widget; only its address is used here, as the key.
    connect(&widget, &QObject::destroyed, this, [this, &widget] { m_places.remove(&widget); });
}

bool CGrowingLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_client && event->type() == QEvent::Resize)
        Apply();
    return QObject::eventFilter(watched, event);
}

void CGrowingLayout::Apply()
{
    const int dx = std::max(0, m_client.width() - m_baseSize.width());
    const int dy = std::max(0, m_client.height() - m_baseSize.height());
    for (auto it = m_places.cbegin(); it != m_places.cend(); ++it) {
        QRect place = it->base;
        const int anchors = it->anchors;
        // With a client 30 wider than its base, a growWide widget of width 100 becomes 130 and a
        // moveRight one shifts by 30.
        place.translate((anchors & moveRight) ? dx : 0, (anchors & moveDown) ? dy : 0);
        place.setWidth(place.width() + ((anchors & growWide) ? dx : 0));
        place.setHeight(place.height() + ((anchors & growTall) ? dy : 0));
        if (it.key()->geometry() != place)
            it.key()->setGeometry(place);
    }
}
