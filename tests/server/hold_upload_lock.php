<?php

// Prepended to the reference server in tests: a request with the command HOLD_UPLOAD_LOCK
// (no command of the protocol) takes the lock that an upload's blocks are written under,
// as a request storing a block holds it, and keeps it until the test lets go. Meanwhile
// the test sends a block of that upload, which must wait. The holder says that it holds
// the lock by making <fileid>.held beside the upload, and lets go once <fileid>.release
// exists; before it does, it leaves the upload as an earlier request could have left it
// ("then"): "keep" as it was; "drop" with nothing held, as after a stored copy found
// damaged; "expire" removed as a stale partial, its record a tombstone. Every other
// request passes untouched.
(static function (): void {
    if (($_POST['command'] ?? '') !== 'HOLD_UPLOAD_LOCK') {
        return;
    }
    $fileId = $_POST['fileid'] ?? '';
    $then = $_POST['then'] ?? 'keep';
    if (preg_match('/^[0-9]{1,10}$/D', $fileId) !== 1 || !in_array($then, ['keep', 'drop', 'expire'], true)) {
        http_response_code(400);
        exit;
    }
    $base = getenv('QBEX_STORAGE') . '/' . $fileId;
    $data = fopen($base . '.data', 'r+b');
    if ($data === false || !flock($data, LOCK_EX)) {
        http_response_code(500);
        exit;
    }
    touch($base . '.held');
    // Let go after a minute at the latest, so that a test that fails never hangs the server.
    for ($waited = 0; !is_file($base . '.release') && $waited < 6000; ++$waited) {
        usleep(10000);
        clearstatcache();
    }
    if ($then === 'drop') {
        ftruncate($data, 0);
    } elseif ($then === 'expire') {
        file_put_contents($base . '.json', json_encode(['fileid' => (int) $fileId, 'expired' => gmdate('Y-m-d\TH:i:s\Z')]) . "\n");
        @unlink($base . '.digest');
        unlink($base . '.data');
    }
    flock($data, LOCK_UN);
    fclose($data);
    echo $then;
    exit;
})();
