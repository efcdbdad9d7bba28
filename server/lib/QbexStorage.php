<?php

declare(strict_types=1);

// The announced files, kept by file id only: <id>.json holds what the client told us
// (its file name is data, never a path), <id>.data the bytes received so far.
final class QbexStorage
{
    public const MAX_FILE_ID = 2147483647;
    private const COUNTER = 'fileid.counter';

    private string $folder;

    public function __construct(string $folder)
    {
        $this->folder = rtrim($folder, '/');
    }

    public function prepare(): void
    {
        if (is_dir($this->folder)) {
            return;
        }
        if (!@mkdir($this->folder, 0770, true) && !is_dir($this->folder)) {
            error_log("qbex: cannot create the storage folder {$this->folder}");
            throw new QbexError('The server cannot create its storage folder; see the server\'s error log.');
        }
    }

    // The counter file is locked for the whole announcement, so that concurrent requests
    // never receive the same id, even when the counter file has been lost.
    public function announce(string $fileName, int $fileSize): int
    {
        $counter = $this->openLocked($this->folder . '/' . self::COUNTER, 'c+b');
        try {
            $id = $this->nextFreeId((int) trim((string) stream_get_contents($counter)));
            $this->writeMetadata($id, $fileName, $fileSize);
            $this->createData($id);
            ftruncate($counter, 0);
            rewind($counter);
            fwrite($counter, (string) $id);
            fflush($counter);
            return $id;
        } finally {
            flock($counter, LOCK_UN);
            fclose($counter);
        }
    }

    /** @return array{filename: string, filesize: int}|null */
    public function metadata(int $id): ?array
    {
        if ($id < 1 || $id > self::MAX_FILE_ID || !is_file($this->metadataPath($id))) {
            return null;
        }
        $data = json_decode((string) file_get_contents($this->metadataPath($id)), true);
        if (!is_array($data) || !is_string($data['filename'] ?? null) || !is_int($data['filesize'] ?? null)) {
            return null;
        }
        return ['filename' => $data['filename'], 'filesize' => $data['filesize']];
    }

    // Writes the block at its start byte. The start byte may repeat bytes the server holds
    // already (a block sent again, a resumed upload) but must not leave a gap.
    public function writeBlock(int $id, int $announcedSize, int $start, string $sourcePath, int $length): void
    {
        if (!is_file($this->dataPath($id))) {
            error_log("qbex: the data file of file id $id is missing");
            throw new QbexError("The data of file id $id are missing on the server.");
        }
        $target = $this->openLocked($this->dataPath($id), 'r+b');
        try {
            $held = fstat($target)['size'];
            if ($start > $held) {
                throw new QbexError("The start byte $start lies beyond the $held bytes this server holds of file id $id.");
            }
            if ($start + $length > $announcedSize) {
                throw new QbexError("A block of $length bytes at start byte $start would make file id $id longer "
                    . "than its announced size of $announcedSize bytes.");
            }
            $this->copyAt($target, $start, $sourcePath, $length);
        } finally {
            flock($target, LOCK_UN);
            fclose($target);
        }
    }

    public function dataPath(int $id): string
    {
        return $this->folder . '/' . $id . '.data';
    }

    private function metadataPath(int $id): string
    {
        return $this->folder . '/' . $id . '.json';
    }

    private function nextFreeId(int $last): int
    {
        $id = max(0, $last);
        do {
            if ($id >= self::MAX_FILE_ID) {
                throw new QbexError('The server has no file ids left.');
            }
            ++$id;
        } while (file_exists($this->metadataPath($id)) || file_exists($this->dataPath($id)));
        return $id;
    }

    // Written aside and renamed, so that a reader never sees half a record.
    private function writeMetadata(int $id, string $fileName, int $fileSize): void
    {
        $record = json_encode([
            'fileid' => $id,
            'filename' => $fileName,
            'filesize' => $fileSize,
            'created' => gmdate('Y-m-d\TH:i:s\Z'),
        ], JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE);
        $temporary = $this->metadataPath($id) . '.tmp';
        if (file_put_contents($temporary, $record . "\n") === false || !rename($temporary, $this->metadataPath($id))) {
            @unlink($temporary);
            $this->storageFailure("cannot write the record of file id $id");
        }
    }

    private function createData(int $id): void
    {
        $handle = @fopen($this->dataPath($id), 'xb');
        if ($handle === false) {
            @unlink($this->metadataPath($id));
            $this->storageFailure("cannot create the data file of file id $id");
        }
        fclose($handle);
    }

    /** @param resource $target */
    private function copyAt($target, int $start, string $sourcePath, int $length): void
    {
        $source = @fopen($sourcePath, 'rb');
        if ($source === false) {
            $this->storageFailure('cannot open the uploaded block');
        }
        try {
            $copied = fseek($target, $start) === 0 ? stream_copy_to_stream($source, $target, $length) : false;
            if ($copied !== $length || !fflush($target)) {
                $this->storageFailure("wrote only part of a block of $length bytes");
            }
        } finally {
            fclose($source);
        }
    }

    /** @return resource */
    private function openLocked(string $path, string $mode)
    {
        $handle = @fopen($path, $mode);
        if ($handle !== false && flock($handle, LOCK_EX)) {
            return $handle;
        }
        if ($handle !== false) {
            fclose($handle);
        }
        $this->storageFailure("cannot open and lock $path");
    }

    private function storageFailure(string $detail): never
    {
        error_log("qbex: storage {$this->folder}: $detail");
        throw new QbexError('The server cannot write to its storage; see the server\'s error log.');
    }
}
