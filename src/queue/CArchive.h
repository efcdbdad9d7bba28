#pragma once

// Placeholder until the queue file format lands.
class CArchive;
