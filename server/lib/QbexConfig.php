<?php

declare(strict_types=1);

// Where the server keeps its files and how it introduces itself: the defaults, overridden by
// server/config.php, whose storage folder is overridden in turn by the environment variable
// QBEX_STORAGE. The variable wins so that a test or demo server started with its own folder
// never writes into the folder of a deployment that shares the checkout.
final class QbexConfig
{
    public string $storage;
    public string $serverName = 'Qbex reference server';
    public string $protocolVersion = '1.0';

    public static function load(): self
    {
        $config = new self();
        $config->storage = dirname(__DIR__, 2) . '/var/storage';
        $config->applyFile(dirname(__DIR__) . '/config.php');
        $config->storage = self::environment('QBEX_STORAGE') ?? $config->storage;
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
