<?php

declare(strict_types=1);

// The announced files, kept by file id only: <id>.json holds what the client told us
// (its file name is data, never a path) and who announced it, <id>.data the bytes received
// so far, and <id>.check marks the throw-away upload of a deployment check.
final class QbexStorage
{
    public const MAX_FILE_ID = 2147483647;
    // Draws before giving up; with even a billion ids in use most draws succeed.
    private const ID_ATTEMPTS = 64;
    // A deployment check removes its upload when done; one that was interrupted leaves it
    // behind, and the next check's announcement removes what is older than this.
    private const CHECK_UPLOAD_LIFETIME = 3600;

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

    public function folder(): string
    {
        return $this->folder;
    }

    // Ids are drawn at random, so that no client can guess another's upload, and taken by
    // creating the data file exclusively (O_EXCL), which keeps them unique among all
    // processes and all web servers that share the folder, also on NFS.
    public function announce(string $fileName, int $fileSize, ?string $owner, bool $isCheck): int
    {
        if ($isCheck) {
            $this->removeStaleCheckUploads();
        }
        $id = $this->reserveId();
        try {
            if ($isCheck && @touch($this->checkMarkPath($id)) === false) {
                $this->storageFailure("cannot mark file id $id as a deployment check");
            }
            $this->writeMetadata($id, $fileName, $fileSize, $owner);
        } catch (Throwable $error) {
            @unlink($this->checkMarkPath($id));
            @unlink($this->dataPath($id));
            throw $error;
        }
        return $id;
    }

    /** @return array{filename: string, filesize: int, owner: ?string, check: bool}|null */
    public function metadata(int $id): ?array
    {
        if ($id < 1 || $id > self::MAX_FILE_ID || !is_file($this->metadataPath($id))) {
            return null;
        }
        $data = json_decode((string) file_get_contents($this->metadataPath($id)), true);
        if (!is_array($data) || !is_string($data['filename'] ?? null) || !is_int($data['filesize'] ?? null)) {
            return null;
        }
        $owner = $data['owner'] ?? null;
        return [
            'filename' => $data['filename'],
            'filesize' => $data['filesize'],
            'owner' => is_string($owner) && $owner !== '' ? $owner : null,
            'check' => is_file($this->checkMarkPath($id)),
        ];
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

    // Removes every file of an upload. The data file is locked meanwhile, so that a block
    // being written finishes first.
    public function remove(int $id): void
    {
        $data = @fopen($this->dataPath($id), 'r+b');
        if ($data !== false) {
            flock($data, LOCK_EX);
        }
        try {
            @unlink($this->metadataPath($id));
            @unlink($this->checkMarkPath($id));
            @unlink($this->dataPath($id));
        } finally {
            if ($data !== false) {
                flock($data, LOCK_UN);
                fclose($data);
            }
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

    private function checkMarkPath(int $id): string
    {
        return $this->folder . '/' . $id . '.check';
    }

    // A record without data (its data file removed by an administrator) still holds its id,
    // so that a client that resumes it is told that the data are missing, not that the id
    // belongs to a new upload.
    private function reserveId(): int
    {
        for ($attempt = 0; $attempt < self::ID_ATTEMPTS; ++$attempt) {
            $id = random_int(1, self::MAX_FILE_ID);
            if (file_exists($this->metadataPath($id))) {
                continue;
            }
            $handle = @fopen($this->dataPath($id), 'xb');
            if ($handle === false) {
                if (!file_exists($this->dataPath($id))) {
                    $this->storageFailure("cannot create the data file of file id $id");
                }
                continue;
            }
            fclose($handle);
            return $id;
        }
        error_log('qbex: no free file id in ' . self::ID_ATTEMPTS . ' random draws');
        throw new QbexError('The server found no free file id; try again.');
    }

    // Written aside and renamed, so that a reader never sees half a record.
    private function writeMetadata(int $id, string $fileName, int $fileSize, ?string $owner): void
    {
        $fields = ['fileid' => $id, 'filename' => $fileName, 'filesize' => $fileSize];
        if ($owner !== null) {
            $fields['owner'] = $owner;
        }
        $fields['created'] = gmdate('Y-m-d\TH:i:s\Z');
        $record = json_encode($fields, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE
            | JSON_INVALID_UTF8_SUBSTITUTE);
        $temporary = $this->metadataPath($id) . '.tmp';
        if (file_put_contents($temporary, $record . "\n") === false || !rename($temporary, $this->metadataPath($id))) {
            @unlink($temporary);
            $this->storageFailure("cannot write the record of file id $id");
        }
    }

    private function removeStaleCheckUploads(): void
    {
        $marks = glob($this->folder . '/*.check') ?: [];
        foreach ($marks as $mark) {
            $id = (int) basename($mark, '.check');
            $changed = @filemtime(is_file($this->dataPath($id)) ? $this->dataPath($id) : $mark);
            if ($id > 0 && $changed !== false && time() - $changed > self::CHECK_UPLOAD_LIFETIME) {
                $this->remove($id);
            }
        }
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
