#pragma once

#include <QLabel>

// A one-line label whose text, where it is wider than the label, loses its middle rather
// than its end: "a long name...tar.gz: 1.52 MB of 2.86 MB" keeps the figures at the end
// in view. The text stays whole (text(), screen readers); the tooltip shows it whole
// while it is cut.
class CElidedLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit CElidedLabel(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CElidedLabel)

    // The text as drawn now.
    [[nodiscard]] QString ShownText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
