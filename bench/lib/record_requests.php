<?php

// Prepended to every request of the benchmark's server: appends one line per upload
// request to the file named by QBEX_BENCH_REQUEST_LOG, so that the benchmark learns the
// blocks a client sent without the client's help:
//   command fileid startbyte bodylen
// It writes nothing into the answer and leaves the request untouched.
(static function (): void {
    $log = getenv('QBEX_BENCH_REQUEST_LOG');
    if (!is_string($log) || $log === '') {
        return;
    }
    $field = static fn (string $name): string => is_string($_POST[$name] ?? null) ? $_POST[$name] : '-';
    $line = implode(' ', [$field('command'), $field('fileid'), $field('startbyte'), $field('bodylen')]);
    file_put_contents($log, $line . "\n", FILE_APPEND | LOCK_EX);
})();
