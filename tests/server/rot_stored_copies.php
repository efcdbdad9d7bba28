<?php

// Prepended to the reference server in tests: the stored copy of an upload whose file name
// begins with "rotting" has its first byte changed just before its last block arrives, as
// a failing disk would change it between two blocks.
(static function (): void {
    $fileId = $_POST['fileid'] ?? '';
    if (($_POST['command'] ?? '') !== 'SET_FILE_SEND' || preg_match('/^[0-9]{1,10}$/D', $fileId) !== 1) {
        return;
    }
    $base = getenv('QBEX_STORAGE') . '/' . $fileId;
    $record = json_decode((string) @file_get_contents($base . '.json'), true);
    $end = (int) ($_POST['startbyte'] ?? 0) + (int) ($_POST['bodylen'] ?? 0);
    if (!is_array($record) || !str_starts_with((string) ($record['filename'] ?? ''), 'rotting')
        || $end !== ($record['filesize'] ?? -1)) {
        return;
    }
    $data = @fopen($base . '.data', 'r+b');
    if ($data !== false && fstat($data)['size'] > 0) {
        $byte = fread($data, 1);
        fseek($data, 0);
        fwrite($data, chr(ord($byte) ^ 0xff));
    }
    if ($data !== false) {
        fclose($data);
    }
})();
