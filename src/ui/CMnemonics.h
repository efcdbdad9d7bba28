#pragma once

#include <QSet>
#include <QString>

// Gives texts a keyboard mnemonic (an "&" before one letter) unless they have one, so
// that no two texts of one window or menu answer the same Alt key. The design's texts
// stay as they are in the string table; the mnemonic is added where they are shown, and
// it follows the language, since each table gets its own letters.
class CMnemonics final
{
public:
    // Reserves the mnemonic a text already has, if any.
    void Take(const QString& text);
    // The text with a mnemonic: its own if it has one, else the first free letter that
    // starts a word, else the first free letter at all; unchanged when every letter is taken.
    [[nodiscard]] QString Add(const QString& text);

    // The letter after a single "&", or a null character.
    [[nodiscard]] static QChar MnemonicOf(const QString& text);
    // The text as read aloud or compared: no "&" marks ("&&" stays one "&").
    [[nodiscard]] static QString Plain(const QString& text);

private:
    [[nodiscard]] bool IsFree(QChar letter) const;

    QSet<QChar> m_taken; // lower case
};
