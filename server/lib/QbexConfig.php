<?php

declare(strict_types=1);

// Where the server keeps its files, how it introduces itself and the sizes it takes: the
// defaults, overridden by server/config.php, overridden in turn by the environment variables
// QBEX_STORAGE, QBEX_MAX_BLOCK_SIZE and QBEX_MAX_FILE_SIZE. The variables win so that a test
// or demo server started with its own folder never writes into the folder of a deployment
// that shares the checkout.
final class QbexConfig
{
    public string $storage;
    public string $serverName = 'Qbex reference server';
    public string $protocolVersion = '1.0';
    // Largest block and largest announced file in bytes; 0 leaves the size to PHP's limits
    // and to the free space of the storage.
    public int $maxBlockSize = 0;
    public int $maxFileSize = 0;

    public static function load(): self
    {
        $config = new self();
        $config->storage = dirname(__DIR__, 2) . '/var/storage';
        $config->applyFile(dirname(__DIR__) . '/config.php');
        $config->storage = self::environment('QBEX_STORAGE') ?? $config->storage;
        $config->maxBlockSize = self::size(self::environment('QBEX_MAX_BLOCK_SIZE')) ?? $config->maxBlockSize;
        $config->maxFileSize = self::size(self::environment('QBEX_MAX_FILE_SIZE')) ?? $config->maxFileSize;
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
