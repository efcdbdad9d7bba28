<?php

declare(strict_types=1);

// Carries out one request to zem_handle.php and answers it. Every failure, whether the
// client's or the server's, is answered with result "error" and a message saying why.
// A verifying server adds to its answers what proves the stored copy (server/README.md,
// "Verification"): the digest's name, and in every SET_FILE_SEND answer the bytes it holds
// of the file with their digest, or that the file id is unknown.
final class QbexHandler
{
    // REMOVE_CHECK_UPLOAD is no part of the client's protocol: server/check-deployment.sh
    // removes its throw-away upload with it.
    private const COMMANDS = [
        'GET_INFO' => 'getInfo',
        'SET_FILE_INIT' => 'setFileInit',
        'SET_FILE_SEND' => 'setFileSend',
        'REMOVE_CHECK_UPLOAD' => 'removeCheckUpload',
    ];
    private const ANNOUNCES_BLOCK_SIZE = ['GET_INFO' => true, 'SET_FILE_INIT' => true];
    // The SET_FILE_INIT field that marks the throw-away upload of a deployment check.
    private const CHECK_PURPOSE = 'deployment-check';
    // Longest piece of a request value quoted back in a message.
    private const QUOTE_LIMIT = 60;
    // The answer fields of verification.
    public const FIELD_DIGEST_NAME = 'digest_name';
    public const FIELD_HELD_BYTES = 'held_bytes';
    public const FIELD_HELD_DIGEST = 'held_digest';
    public const FIELD_FILE_STATUS = 'file_status';

    private QbexConfig $config;
    private QbexAnswer $answer;
    // What this request learnt of its upload: what the server holds, or that the id is unknown.
    private ?QbexHeld $held = null;
    private bool $unknownFile = false;
    // The upload the request names once it is known to be the requester's.
    private ?int $ownedFileId = null;

    private function __construct(QbexConfig $config, QbexAnswer $answer)
    {
        $this->config = $config;
        $this->answer = $answer;
    }

    public static function run(): void
    {
        $command = self::field('command') ?? '';
        $answer = new QbexAnswer($command);
        $config = self::configOrNull();
        $handler = null;
        try {
            self::checkRequestSize();
            // Loaded again when it failed above, so that its error is answered here.
            $handler = new self($config ?? QbexConfig::load(), $answer);
            $handler->dispatch(self::field('command'));
            $answer->succeed();
        } catch (QbexError $error) {
            $answer->fail($error->getMessage());
            $handler?->noteFailure($error);
        } catch (Throwable $error) {
            error_log('qbex: ' . $error);
            $answer->fail('The server failed while handling the request; see the server\'s error log.');
        }
        // Also in error answers, so that a client refused for its block size learns the size to use.
        if (isset(self::ANNOUNCES_BLOCK_SIZE[$command])) {
            $answer->set('max_block_size', (string) QbexLimits::maxBlockSize($config));
        }
        $handler?->addProof($command);
        $answer->send();
    }

    private function noteFailure(QbexError $error): void
    {
        $this->held = $error->held ?? $this->held;
        $this->unknownFile = $this->unknownFile || $error->unknownFile;
    }

    // After the outcome, also of a refusal, so that a client whose block was refused learns
    // what the server holds (fewer bytes than it thought, a copy that differs) and can go
    // on from there.
    private function addProof(string $command): void
    {
        if (!$this->config->verify || ($command !== 'SET_FILE_INIT' && $command !== 'SET_FILE_SEND')) {
            return;
        }
        $this->answer->set(self::FIELD_DIGEST_NAME, QbexDigest::ALGORITHM);
        if ($command !== 'SET_FILE_SEND') {
            return;
        }
        if ($this->unknownFile) {
            $this->answer->set(self::FIELD_FILE_STATUS, 'unknown');
            return;
        }
        $held = $this->held ?? $this->heldOfOwnedFile();
        if ($held !== null) {
            $this->answer->set(self::FIELD_HELD_BYTES, (string) $held->bytes);
            $this->answer->set(self::FIELD_HELD_DIGEST, $held->digest);
        }
    }

    private function heldOfOwnedFile(): ?QbexHeld
    {
        if ($this->ownedFileId === null) {
            return null;
        }
        try {
            return $this->storage()->held($this->ownedFileId);
        } catch (Throwable $error) {
            error_log('qbex: ' . $error);
            return null;
        }
    }

    private function dispatch(?string $command): void
    {
        if ($command === null || $command === '') {
            throw new QbexError('The request names no command.');
        }
        $method = self::COMMANDS[$command] ?? null;
        if ($method === null) {
            throw new QbexError('Unknown command ' . self::quote($command)
                . '; this server knows GET_INFO, SET_FILE_INIT and SET_FILE_SEND.');
        }
        $this->$method();
    }

    private function getInfo(): void
    {
        $this->answer->set('server_name', $this->config->serverName);
        $this->answer->set('protocol_version', $this->config->protocolVersion);
    }

    private function setFileInit(): void
    {
        $fileName = self::field('filename');
        if ($fileName === null || $fileName === '') {
            throw new QbexError("The field 'filename' is missing or empty.");
        }
        if (strlen($fileName) > QbexLimits::MAX_NAME_BYTES) {
            throw new QbexError('The file name ' . self::quote($fileName) . ' is ' . strlen($fileName)
                . ' bytes long; this server takes names of up to ' . QbexLimits::MAX_NAME_BYTES . ' bytes.');
        }
        $fileSize = self::number('filesize');
        if ($this->config->maxFileSize > 0 && $fileSize > $this->config->maxFileSize) {
            throw new QbexError("The file of $fileSize bytes is larger than this server takes "
                . "(at most {$this->config->maxFileSize} bytes per file).");
        }
        $storage = $this->storage();
        $storage->removeStalePartials($this->config->partialLifetime);
        $shortfall = QbexLimits::freeSpaceShortfall($storage->folder(), $fileSize);
        if ($shortfall !== null) {
            throw new QbexError($shortfall);
        }
        $isCheck = self::field('purpose') === self::CHECK_PURPOSE;
        $fileId = $storage->announce($fileName, $fileSize, self::remoteUser(), $isCheck);
        $this->answer->set('fileid', (string) $fileId);
        $this->answer->note("File \"$fileName\" of $fileSize bytes is stored as file id $fileId.");
    }

    private function setFileSend(): void
    {
        $storage = $this->storage();
        $storage->removeStalePartials($this->config->partialLifetime);
        $fileId = self::number('fileid');
        $record = $this->ownedRecord($storage, $fileId);
        $this->ownedFileId = $fileId;
        $start = self::number('startbyte');
        $length = self::number('bodylen');
        $bodyPath = self::uploadedBody();
        clearstatcache(true, $bodyPath);
        $received = (int) filesize($bodyPath);
        if ($received !== $length) {
            throw new QbexError("The body length $length differs from the $received bytes received.");
        }
        $maxBlock = $this->config->maxBlockSize;
        if ($maxBlock > 0 && $length > $maxBlock) {
            throw new QbexError("The block of $length bytes is larger than this server takes (max_block_size is $maxBlock bytes).");
        }
        $this->held = $storage->writeBlock($fileId, $record, $start, $bodyPath, $length);
        $this->answer->note("$length bytes written at byte $start of file id $fileId.");
    }

    private function removeCheckUpload(): void
    {
        $storage = $this->storage();
        $fileId = self::number('fileid');
        $record = $this->ownedRecord($storage, $fileId);
        if (!$record['check']) {
            throw new QbexError("File id $fileId is no deployment check's upload; this server removes only those.");
        }
        $storage->remove($fileId);
        $this->answer->note("File id $fileId removed.");
    }

    // The record of an upload that the request may write to: when the web server
    // authenticated the user who announced it, only that user may.
    /** @return array{filename: string, filesize: int, owner: ?string, check: bool} */
    private function ownedRecord(QbexStorage $storage, int $fileId): array
    {
        $record = $storage->metadata($fileId);
        if ($record === null) {
            throw QbexError::unknownFile(self::quote((string) self::field('fileid')));
        }
        $owner = $record['owner'];
        $user = self::remoteUser();
        if ($owner !== null && $user === null) {
            throw new QbexError("File id $fileId was announced by a signed-in user; send it with that user's credentials.");
        }
        if ($owner !== null && $user !== $owner) {
            throw new QbexError("File id $fileId belongs to another user; only the user who announced it may send it.");
        }
        return $record;
    }

    private function storage(): QbexStorage
    {
        $storage = new QbexStorage($this->config->storage, $this->config->verify, $this->config->writeThrough);
        $storage->prepare();
        return $storage;
    }

    // The user the web server authenticated, or null when it did not ask.
    private static function remoteUser(): ?string
    {
        $user = $_SERVER['REMOTE_USER'] ?? null;
        return is_string($user) && $user !== '' ? $user : null;
    }

    private static function configOrNull(): ?QbexConfig
    {
        try {
            return QbexConfig::load();
        } catch (Throwable $error) {
            return null;
        }
    }

    // PHP drops all fields of a request larger than post_max_size before the script runs;
    // without this check the client would only learn that no command was given.
    private static function checkRequestSize(): void
    {
        $limit = QbexLimits::iniBytes((string) ini_get('post_max_size'));
        $size = (int) ($_SERVER['CONTENT_LENGTH'] ?? 0);
        if ($limit > 0 && $size > $limit) {
            throw new QbexError("The request of $size bytes is larger than this server accepts "
                . '(post_max_size is ' . ini_get('post_max_size') . ').');
        }
    }

    private static function field(string $name): ?string
    {
        $value = $_POST[$name] ?? null;
        return is_string($value) ? $value : null;
    }

    // A field that must hold an unsigned decimal number (leading zeros allowed).
    private static function number(string $name): int
    {
        $text = self::field($name);
        if ($text === null) {
            throw new QbexError("The field '$name' is missing.");
        }
        if (preg_match('/^[0-9]+$/D', $text) !== 1) {
            throw new QbexError("The field '$name' must be an unsigned decimal number, not " . self::quote($text) . '.');
        }
        $digits = ltrim($text, '0');
        // 18 digits always fit a 64-bit integer; larger values are beyond anything we store.
        if (strlen($digits) > 18) {
            throw new QbexError("The field '$name' is too large: " . self::quote($text) . '.');
        }
        return (int) $digits;
    }

    // The path of the block's temporary file; the block must come as a file part
    // (with a filename attribute), so that PHP never holds it in memory.
    private static function uploadedBody(): string
    {
        $file = $_FILES['body'] ?? null;
        if ($file === null) {
            throw new QbexError(isset($_POST['body'])
                ? "The field 'body' must be sent as a file part (with a filename attribute)."
                : "The field 'body' is missing.");
        }
        if (!is_int($file['error'] ?? null)) {
            throw new QbexError("The field 'body' must be sent only once.");
        }
        if ($file['error'] !== UPLOAD_ERR_OK) {
            throw new QbexError(self::uploadErrorText($file['error']));
        }
        if (!is_uploaded_file($file['tmp_name'])) {
            throw new QbexError('The block did not arrive as an uploaded file.');
        }
        return $file['tmp_name'];
    }

    private static function uploadErrorText(int $code): string
    {
        switch ($code) {
            case UPLOAD_ERR_INI_SIZE:
                return 'The block is larger than this server accepts (upload_max_filesize is '
                    . ini_get('upload_max_filesize') . ').';
            case UPLOAD_ERR_FORM_SIZE:
                return 'The block is larger than the MAX_FILE_SIZE field of the request allows.';
            case UPLOAD_ERR_PARTIAL:
                return 'The block arrived only in part; send it again.';
            case UPLOAD_ERR_NO_FILE:
                return "The field 'body' holds no file (its filename attribute is empty).";
            case UPLOAD_ERR_NO_TMP_DIR:
                return 'The server has no folder for uploaded files (upload_tmp_dir).';
            case UPLOAD_ERR_CANT_WRITE:
                return 'The server could not write the block to its folder for uploaded files.';
            case UPLOAD_ERR_EXTENSION:
                return 'A PHP extension of the server stopped the upload.';
            default:
                return "The upload of the block failed (PHP upload error $code).";
        }
    }

    // A request value quoted for a message: shortened, so that a huge value cannot bloat the answer.
    private static function quote(string $value): string
    {
        if (strlen($value) > self::QUOTE_LIMIT) {
            $value = substr($value, 0, self::QUOTE_LIMIT) . '...';
        }
        return "'" . $value . "'";
    }
}
