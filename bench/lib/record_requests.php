<?php

// Prepended to every request of the benchmark's server: appends one line per request
// to the file named by QBEX_BENCH_REQUEST_LOG, so that the benchmark learns the blocks a
// client sent, and over how many connections, without the client's help:
//   command fileid startbyte bodylen client-port
// A new client port between two requests of a client that sends one request at a time
// is a new connection. It writes nothing into the answer and leaves the request untouched.
(static function (): void {
    // The process environment (built-in server, PHP-FPM env[...]) or, under Apache, SetEnv.
    $log = getenv('QBEX_BENCH_REQUEST_LOG');
    if (!is_string($log) || $log === '') {
        $log = $_SERVER['QBEX_BENCH_REQUEST_LOG'] ?? '';
    }
    if (!is_string($log) || $log === '') {
        return;
    }
    $field = static fn (string $name): string => is_string($_POST[$name] ?? null) ? $_POST[$name] : '-';
    $port = (string) ($_SERVER['REMOTE_PORT'] ?? '-');
    $line = implode(' ', [$field('command'), $field('fileid'), $field('startbyte'), $field('bodylen'), $port]);
    file_put_contents($log, $line . "\n", FILE_APPEND | LOCK_EX);
})();
