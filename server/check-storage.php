#!/usr/bin/env php
<?php

declare(strict_types=1);

// Re-checks the stored uploads against the digests the server recorded: every complete
// file against the digest in its record, every partial one against its running digest.
// Lists those that differ (bit rot, a bad restore, a copy changed by hand) and exits
// with 1 when there is any, 0 when all match, 2 when the storage cannot be read.
//   php server/check-storage.php [STORAGE_FOLDER]
// The folder defaults to the server's own setting (config.php, QBEX_STORAGE).
require_once __DIR__ . '/lib/bootstrap.php';

function checkStorage(string $folder): int
{
    if (!is_dir($folder)) {
        fwrite(STDERR, "No storage folder at $folder\n");
        return 2;
    }
    $storage = new QbexStorage($folder);
    $checked = 0;
    $differing = 0;
    foreach (glob(rtrim($folder, '/') . '/*.json') ?: [] as $path) {
        $id = (int) basename($path, '.json');
        $verdict = checkUpload($storage, $folder, $id);
        if ($verdict === null) {
            continue;
        }
        ++$checked;
        if ($verdict !== '') {
            ++$differing;
            echo $verdict, "\n";
        }
    }
    echo "$checked uploads checked, $differing differ.\n";
    return $differing > 0 ? 1 : 0;
}

// '' when the upload matches its digest, a line saying how it differs otherwise, null
// when there is nothing to check it against.
function checkUpload(QbexStorage $storage, string $folder, int $id): ?string
{
    $record = $storage->record($id);
    if ($record === null || !is_string($record['filename'] ?? null)) {
        return null;
    }
    $name = json_encode($record['filename'], JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE);
    $recorded = $record['digest'][QbexDigest::ALGORITHM] ?? null;
    $count = (int) ($record['filesize'] ?? 0);
    if (!is_string($recorded)) {
        $kept = QbexDigest::decode((string) @file_get_contents("$folder/$id.digest"));
        if ($kept === null) {
            return null;
        }
        [$count, $context] = $kept;
        $recorded = QbexDigest::hex($context);
    }
    $data = @fopen($storage->dataPath($id), 'rb');
    if ($data === false) {
        return "MISSING  file id $id $name: its data file is gone";
    }
    $stored = QbexDigest::ofPrefix($data, $count);
    fclose($data);
    if ($stored === null) {
        return "SHORTER  file id $id $name: fewer than the $count bytes recorded";
    }
    $actual = QbexDigest::hex($stored);
    return $actual === $recorded ? '' : "DIFFERS  file id $id $name: " . QbexDigest::ALGORITHM
        . " of its first $count bytes is $actual, recorded $recorded";
}

exit(checkStorage($argv[1] ?? QbexConfig::load()->storage));
