#pragma once

#include <QByteArray>

// Makes block a buffer of exactly size bytes that nobody else shares, keeping its memory
// when it is free and large enough. A new buffer gets room to double, because blocks
// grow while a run finds its rate, and on Linux a large one asks for transparent huge
// pages: fresh memory costs a page fault per 4 KiB page on first touch, which is dearer
// than copying the data into it.
void PrepareLargeBuffer(QByteArray& block, qsizetype size);
