<?php

declare(strict_types=1);

// The announced files, kept by file id only: <id>.json holds what the client told us
// (its file name is data, never a path), who announced it and, once complete, the digest
// of the stored file; <id>.data the bytes received so far; <id>.digest the running digest
// of those bytes between two requests; <id>.check marks the throw-away upload of a
// deployment check. Every change to an upload's data, digest and record happens under an
// exclusive flock on its data file, so that two requests for the same id (a block sent
// again while the first is still being stored, two web servers on one folder, a sweep
// of stale partials) never interleave their read-modify-write: the later one waits, then
// sees what the earlier one left.
final class QbexStorage
{
    public const MAX_FILE_ID = 2147483647;
    // Draws before giving up; with even a billion ids in use most draws succeed.
    private const ID_ATTEMPTS = 64;
    // A deployment check removes its upload when done; one that was interrupted leaves it
    // behind, and the next check's announcement removes what is older than this.
    private const CHECK_UPLOAD_LIFETIME = 3600;
    // Partial uploads are looked for at most this often: a look reads the whole folder.
    private const SWEEP_INTERVAL = 3600;

    private string $folder;
    private bool $verify;
    private bool $writeThrough;

    public function __construct(string $folder, bool $verify = true, bool $writeThrough = true)
    {
        $this->folder = rtrim($folder, '/');
        $this->verify = $verify;
        $this->writeThrough = $writeThrough;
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
        $data = $this->record($id);
        if ($data === null || !is_string($data['filename'] ?? null) || !is_int($data['filesize'] ?? null)) {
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

    // The whole record as stored, or null when there is none.
    /** @return array<string, mixed>|null */
    public function record(int $id): ?array
    {
        if ($id < 1 || $id > self::MAX_FILE_ID || !is_file($this->metadataPath($id))) {
            return null;
        }
        $data = json_decode((string) @file_get_contents($this->metadataPath($id)), true);
        return is_array($data) ? $data : null;
    }

    // Writes the block at its start byte. The start byte may repeat bytes the server holds
    // already (a block sent again, a resumed upload) but must not leave a gap. With
    // verification on, returns what the server holds after the block. $record is the
    // upload's metadata as the request found it before it waited for the lock.
    /** @param array{filename: string, filesize: int, owner: ?string, check: bool} $record */
    public function writeBlock(int $id, array $record, int $start, string $sourcePath, int $length): ?QbexHeld
    {
        $announcedSize = $record['filesize'];
        $target = $this->openData($id, $record);
        try {
            $held = fstat($target)['size'];
            if ($start > $held) {
                $this->refuse($id, $target, $held, "The start byte $start lies beyond the $held bytes this server holds of file id $id.");
            }
            if ($start + $length > $announcedSize) {
                $this->refuse($id, $target, $held, "A block of $length bytes at start byte $start would make file id $id longer "
                    . "than its announced size of $announcedSize bytes.");
            }
            if (!$this->verify) {
                $this->copyAt($target, $start, $sourcePath, $length, null);
                $this->syncData($target);
                return null;
            }
            return $this->writeVerified($id, $target, $held, $announcedSize, $start, $sourcePath, $length);
        } finally {
            flock($target, LOCK_UN);
            fclose($target);
        }
    }

    // What the server holds of an upload, for an answer that refused a block before it
    // was written; null when the upload has no data file.
    public function held(int $id): ?QbexHeld
    {
        $target = @fopen($this->dataPath($id), 'r+b');
        if ($target === false) {
            return is_file($this->metadataPath($id)) ? new QbexHeld(0, hash(QbexDigest::ALGORITHM, '')) : null;
        }
        try {
            if (!flock($target, LOCK_EX) || fstat($target)['nlink'] === 0) {
                return null;
            }
            $size = fstat($target)['size'];
            return new QbexHeld($size, QbexDigest::hex($this->runningDigest($id, $target, $size)));
        } finally {
            flock($target, LOCK_UN);
            fclose($target);
        }
    }

    // A block that continues the held bytes is hashed as it is copied, so it is read once;
    // one that repeats held bytes makes the digest be taken again from the disk (a block
    // sent twice, a resume from an earlier byte: rare, and never in a run that goes well).
    /** @param resource $target */
    private function writeVerified(int $id, $target, int $held, int $announcedSize, int $start, string $sourcePath,
        int $length): QbexHeld
    {
        $running = $this->runningDigest($id, $target, $held);
        $this->copyAt($target, $start, $sourcePath, $length, $start === $held ? $running : null);
        $this->syncData($target);
        $now = max($held, $start + $length);
        if ($start !== $held) {
            $running = QbexDigest::ofPrefix($target, $now) ?? $this->storageFailure("cannot read back file id $id");
        }
        if ($now === $announcedSize) {
            $this->checkStoredCopy($id, $target, $running, $now);
        }
        $this->saveDigest($id, $now, $running);
        return new QbexHeld($now, QbexDigest::hex($running));
    }

    // The upload's last block: the proof must cover the bytes on the disk, not only those
    // that arrived, so the stored file is read back whole. A copy that differs is dropped,
    // and the client, told that the server holds nothing, sends the file again.
    /** @param resource $target */
    private function checkStoredCopy(int $id, $target, HashContext $running, int $size): void
    {
        $expected = QbexDigest::hex($running);
        $stored = QbexDigest::ofPrefix($target, $size);
        if ($stored !== null && QbexDigest::hex($stored) === $expected) {
            $this->updateRecord($id, ['digest' => [QbexDigest::ALGORITHM => $expected], 'completed' => gmdate('Y-m-d\TH:i:s\Z')]);
            return;
        }
        error_log("qbex: the stored copy of file id $id differs from the bytes received; it is dropped");
        if (!ftruncate($target, 0)) {
            $this->storageFailure("cannot drop the damaged copy of file id $id");
        }
        $empty = QbexDigest::start();
        $this->saveDigest($id, 0, $empty);
        throw QbexError::holding("The stored copy of file id $id differs from the bytes received (its digest does "
            . "not match); the server dropped it, send the file again.", new QbexHeld(0, QbexDigest::hex($empty)));
    }

    // The running digest of the first $held bytes: the one kept with the upload when it
    // covers exactly those, else taken again from the disk (after a crash between data and
    // digest, a copy restored or truncated by hand, verification switched on mid-upload).
    /** @param resource $target */
    private function runningDigest(int $id, $target, int $held): HashContext
    {
        $kept = QbexDigest::decode((string) @file_get_contents($this->digestPath($id)));
        if ($kept !== null && $kept[0] === $held) {
            return $kept[1];
        }
        return QbexDigest::ofPrefix($target, $held) ?? $this->storageFailure("cannot read file id $id");
    }

    private function saveDigest(int $id, int $count, HashContext $running): void
    {
        $this->writeAside($this->digestPath($id), QbexDigest::encode($count, $running))
            || $this->storageFailure("cannot write the digest of file id $id");
    }

    /** @param resource $target */
    private function refuse(int $id, $target, int $held, string $message): never
    {
        if (!$this->verify) {
            throw new QbexError($message);
        }
        throw QbexError::holding($message, new QbexHeld($held, QbexDigest::hex($this->runningDigest($id, $target, $held))));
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
            $this->removeContent($id);
        } finally {
            if ($data !== false) {
                flock($data, LOCK_UN);
                fclose($data);
            }
        }
    }

    // Removes partial uploads whose last block came longer ago than $lifetime seconds.
    // Their record stays as a tombstone without a file name, so that the id is never
    // given out again and a client that resumes it is told that it is unknown. Looked
    // for at most once an hour (or once a lifetime, when that is shorter).
    public function removeStalePartials(int $lifetime): void
    {
        if ($lifetime <= 0) {
            return;
        }
        $mark = $this->folder . '/.partials-swept';
        $last = @filemtime($mark);
        if ($last !== false && time() - $last < min(self::SWEEP_INTERVAL, $lifetime)) {
            return;
        }
        // One request sweeps; the others that come while it does go on with their own work.
        $sweeping = @fopen($mark, 'c');
        if ($sweeping === false || !flock($sweeping, LOCK_EX | LOCK_NB)) {
            if ($sweeping !== false) {
                fclose($sweeping);
            }
            return;
        }
        try {
            $this->sweepOnce($mark, $last, $lifetime);
        } finally {
            flock($sweeping, LOCK_UN);
            fclose($sweeping);
        }
    }

    // $last: when the sweep was last noted before the lock was taken; a request that swept
    // meanwhile has noted a later time.
    private function sweepOnce(string $mark, int|false $last, int $lifetime): void
    {
        clearstatcache(true, $mark);
        $now = @filemtime($mark);
        if ($last !== false && $now !== $last) {
            return;
        }
        @touch($mark);
        foreach (glob($this->folder . '/*.json') ?: [] as $path) {
            $id = (int) basename($path, '.json');
            if ($id > 0 && $this->isStalePartial($id, $lifetime)) {
                $this->expire($id, $lifetime);
            }
        }
    }

    private function isStalePartial(int $id, int $lifetime): bool
    {
        $record = $this->metadata($id);
        if ($record === null || $record['check'] || isset($this->record($id)['completed'])) {
            return false;
        }
        $data = $this->dataPath($id);
        $size = @filesize($data);
        if ($size !== false && $size >= $record['filesize']) {
            return false;
        }
        $touched = @filemtime($size !== false ? $data : $this->metadataPath($id));
        return $touched !== false && time() - $touched > $lifetime;
    }

    private function expire(int $id, int $lifetime): void
    {
        $data = @fopen($this->dataPath($id), 'r+b');
        if ($data !== false && !flock($data, LOCK_EX)) {
            fclose($data);
            return;
        }
        try {
            // A block may have arrived while the lock was awaited.
            if ($data !== false && time() - fstat($data)['mtime'] <= $lifetime) {
                return;
            }
            $this->writeAside($this->metadataPath($id), json_encode(['fileid' => $id, 'expired' => gmdate('Y-m-d\TH:i:s\Z')]) . "\n");
            $this->removeContent($id);
        } finally {
            if ($data !== false) {
                flock($data, LOCK_UN);
                fclose($data);
            }
        }
    }

    private function removeContent(int $id): void
    {
        @unlink($this->checkMarkPath($id));
        @unlink($this->digestPath($id));
        @unlink($this->dataPath($id));
    }

    public function dataPath(int $id): string
    {
        return $this->folder . '/' . $id . '.data';
    }

    private function metadataPath(int $id): string
    {
        return $this->folder . '/' . $id . '.json';
    }

    private function digestPath(int $id): string
    {
        return $this->folder . '/' . $id . '.digest';
    }

    private function checkMarkPath(int $id): string
    {
        return $this->folder . '/' . $id . '.check';
    }

    // A record without data (its data file removed by an administrator) still holds its id,
    // so that a client that resumes it is not sent into a new upload of someone else.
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

    private function writeMetadata(int $id, string $fileName, int $fileSize, ?string $owner): void
    {
        $fields = ['fileid' => $id, 'filename' => $fileName, 'filesize' => $fileSize];
        if ($owner !== null) {
            $fields['owner'] = $owner;
        }
        $fields['created'] = gmdate('Y-m-d\TH:i:s\Z');
        $this->writeRecord($id, $fields);
    }

    /** @param array<string, mixed> $changes */
    private function updateRecord(int $id, array $changes): void
    {
        $this->writeRecord($id, array_merge($this->record($id) ?? ['fileid' => $id], $changes));
    }

    /** @param array<string, mixed> $fields */
    private function writeRecord(int $id, array $fields): void
    {
        $record = json_encode($fields, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE
            | JSON_INVALID_UTF8_SUBSTITUTE);
        if (!$this->writeAside($this->metadataPath($id), $record . "\n")) {
            $this->storageFailure("cannot write the record of file id $id");
        }
    }

    // Written aside and renamed, so that a reader never sees half a file.
    private function writeAside(string $path, string $content): bool
    {
        $temporary = $path . '.tmp' . getmypid();
        if (file_put_contents($temporary, $content) === strlen($content) && rename($temporary, $path)) {
            return true;
        }
        @unlink($temporary);
        return false;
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

    // Copies the block to its place; with a running digest, its bytes go into the digest
    // on the way, read once.
    /** @param resource $target */
    private function copyAt($target, int $start, string $sourcePath, int $length, ?HashContext $running): void
    {
        $source = @fopen($sourcePath, 'rb');
        if ($source === false) {
            $this->storageFailure('cannot open the uploaded block');
        }
        try {
            if (fseek($target, $start) !== 0) {
                $this->storageFailure("cannot seek to byte $start");
            }
            $copied = $running === null ? stream_copy_to_stream($source, $target, $length)
                : $this->copyHashing($source, $target, $length, $running);
            if ($copied !== $length || !fflush($target)) {
                $this->storageFailure("wrote only part of a block of $length bytes");
            }
        } finally {
            fclose($source);
        }
    }

    /**
     * @param resource $source
     * @param resource $target
     */
    private function copyHashing($source, $target, int $length, HashContext $running): int
    {
        $copied = 0;
        while ($copied < $length) {
            $chunk = fread($source, min(QbexDigest::CHUNK, $length - $copied));
            if ($chunk === false || $chunk === '' || fwrite($target, $chunk) !== strlen($chunk)) {
                break;
            }
            hash_update($running, $chunk);
            $copied += strlen($chunk);
        }
        return $copied;
    }

    /** @param resource $target */
    private function syncData($target): void
    {
        if ($this->writeThrough && !fdatasync($target)) {
            $this->storageFailure('cannot write a block through to the disk');
        }
    }

    // The upload's data file, open and locked, while the upload is still the one the
    // request checked before it waited for the lock: a sweep may have expired it, or its
    // deployment check removed it, meanwhile. A record whose data file was removed (by an
    // administrator, or after a damaged copy was dropped) holds 0 bytes: the file is made
    // again, so that the client can send it anew under the same id.
    /**
     * @param array{filename: string, filesize: int, owner: ?string, check: bool} $record
     * @return resource
     */
    private function openData(int $id, array $record)
    {
        $path = $this->dataPath($id);
        $created = false;
        if (!is_file($path)) {
            $this->checkStillKnown($id, $record);
            error_log("qbex: the data file of file id $id is missing; it holds 0 bytes from now on");
            $made = @fopen($path, 'xb');
            $created = $made !== false && fclose($made);
        }
        $handle = $this->openLocked($path, 'r+b');
        try {
            $this->checkStillKnown($id, $record, $created ? $handle : null);
            if (fstat($handle)['nlink'] === 0) {
                throw new QbexError("The data of file id $id are missing on the server.");
            }
        } catch (Throwable $error) {
            flock($handle, LOCK_UN);
            fclose($handle);
            throw $error;
        }
        return $handle;
    }

    // Answers that the id is unknown when its record is no longer $record. $made: the data
    // file this request made for it, which goes again with the upload it was made for.
    /**
     * @param array{filename: string, filesize: int, owner: ?string, check: bool} $record
     * @param resource|null $made
     */
    private function checkStillKnown(int $id, array $record, $made = null): void
    {
        if ($this->metadata($id) === $record) {
            return;
        }
        if ($made !== null && fstat($made)['nlink'] > 0 && $this->metadata($id) === null) {
            @unlink($this->dataPath($id));
        }
        throw QbexError::unknownFile("'$id'");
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
