<?php

declare(strict_types=1);

// Where the server keeps its files, how it introduces itself, the sizes it takes and how it
// keeps them: the defaults, overridden by server/config.php, overridden in turn by the
// environment variables QBEX_STORAGE, QBEX_MAX_BLOCK_SIZE, QBEX_MAX_FILE_SIZE, QBEX_VERIFY,
// QBEX_WRITE_THROUGH and QBEX_PARTIAL_LIFETIME. The variables win so that a test or demo
// server started with its own folder never writes into the folder of a deployment that
// shares the checkout.
final class QbexConfig
{
    public string $storage;
    public string $serverName = 'Qbex reference server';
    public string $protocolVersion = '1.0';
    // Largest block and largest announced file in bytes; 0 leaves the size to PHP's limits
    // and to the free space of the storage.
    public int $maxBlockSize = 0;
    public int $maxFileSize = 0;
    // Keeps a running digest of every upload and tells it in every SET_FILE_SEND answer.
    public bool $verify = true;
    // Every block reaches the disk (fdatasync) before its success is answered.
    public bool $writeThrough = true;
    // Seconds after its last block that a partial upload is removed; 0 keeps it for ever.
    public int $partialLifetime = 604800;

    public static function load(): self
    {
        $config = new self();
        $config->storage = dirname(__DIR__, 2) . '/var/storage';
        $config->applyFile(dirname(__DIR__) . '/config.php');
        $config->storage = self::environment('QBEX_STORAGE') ?? $config->storage;
        $config->maxBlockSize = self::size(self::environment('QBEX_MAX_BLOCK_SIZE')) ?? $config->maxBlockSize;
        $config->maxFileSize = self::size(self::environment('QBEX_MAX_FILE_SIZE')) ?? $config->maxFileSize;
        $config->verify = self::flag(self::environment('QBEX_VERIFY')) ?? $config->verify;
        $config->writeThrough = self::flag(self::environment('QBEX_WRITE_THROUGH')) ?? $config->writeThrough;
        $config->partialLifetime = self::seconds(self::environment('QBEX_PARTIAL_LIFETIME')) ?? $config->partialLifetime;
        return $config;
    }

    private function applyFile(string $file): void
    {
        if (!is_file($file)) {
            return;
        }
        $settings = require $file;
        if (!is_array($settings)) {
            return;
        }
        $this->storage = self::text($settings, 'storage') ?? $this->storage;
        $this->serverName = self::text($settings, 'server_name') ?? $this->serverName;
        $this->protocolVersion = self::text($settings, 'protocol_version') ?? $this->protocolVersion;
        $this->maxBlockSize = self::size($settings['max_block_size'] ?? null) ?? $this->maxBlockSize;
        $this->maxFileSize = self::size($settings['max_file_size'] ?? null) ?? $this->maxFileSize;
        $this->verify = self::flag($settings['verify'] ?? null) ?? $this->verify;
        $this->writeThrough = self::flag($settings['write_through'] ?? null) ?? $this->writeThrough;
        $this->partialLifetime = self::seconds($settings['partial_lifetime'] ?? null) ?? $this->partialLifetime;
    }

    // On or off: a boolean, or "1"/"on"/"true"/"yes" and "0"/"off"/"false"/"no"; null when not given.
    private static function flag(mixed $value): ?bool
    {
        if (is_bool($value) || is_int($value)) {
            return (bool) $value;
        }
        return is_string($value) ? filter_var(trim($value), FILTER_VALIDATE_BOOLEAN, FILTER_NULL_ON_FAILURE) : null;
    }

    // A number of seconds, not negative; null when not given.
    private static function seconds(mixed $value): ?int
    {
        if (is_int($value)) {
            return max(0, $value);
        }
        return is_string($value) && preg_match('/^\s*[0-9]{1,18}\s*$/D', $value) === 1 ? (int) $value : null;
    }

    // A size given as a number of bytes or in php.ini notation ("64M"); null when not given.
    private static function size(mixed $value): ?int
    {
        if (is_int($value)) {
            return max(0, $value);
        }
        return is_string($value) && trim($value) !== '' ? QbexLimits::iniBytes($value) : null;
    }

    private static function text(array $settings, string $key): ?string
    {
        $value = $settings[$key] ?? null;
        return is_string($value) && $value !== '' ? $value : null;
    }

    // getenv() sees the process environment (built-in server, PHP-FPM env[...]);
    // web servers that pass variables per request (Apache SetEnv, fastcgi_param) put them in $_SERVER.
    private static function environment(string $name): ?string
    {
        $value = getenv($name);
        if (is_string($value) && $value !== '') {
            return $value;
        }
        $value = $_SERVER[$name] ?? null;
        return is_string($value) && $value !== '' ? $value : null;
    }
}
