#pragma once

#include <QPushButton>

// A push button that draws its icon centred above its caption. It stays a push
// button, so it can be the dialog's default button that Enter presses.
class CIconAboveButton final : public QPushButton
{
    Q_OBJECT

public:
    explicit CIconAboveButton(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CIconAboveButton)

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int Spacing = 2;
};
