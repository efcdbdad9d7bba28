<?php

// Copy to server/config.php and adjust. Every key is optional and overrides the built-in
// default; the environment variables QBEX_STORAGE, QBEX_MAX_BLOCK_SIZE, QBEX_MAX_FILE_SIZE,
// QBEX_VERIFY, QBEX_WRITE_THROUGH and QBEX_PARTIAL_LIFETIME, when set, override 'storage',
// 'max_block_size', 'max_file_size', 'verify', 'write_through' and 'partial_lifetime'.
return [
    // Where announced files are kept (<fileid>.data and <fileid>.json). Must be writable
    // by the PHP process and should lie outside the document root.
    'storage' => '/var/lib/qbex/storage',
    // Shown by the client's "Check Availability".
    'server_name' => 'Qbex reference server',
    'protocol_version' => '1.0',
    // Largest block the server takes, in bytes or php.ini notation ('64M'); 0 leaves it to
    // PHP's post_max_size and upload_max_filesize. Announced as max_block_size.
    'max_block_size' => 0,
    // Largest file that may be announced; 0: any file that fits into the free space.
    'max_file_size' => 0,
    // Prove every stored copy with a running digest in the answers (server/README.md,
    // "Verification"); false answers as designed, without proof.
    'verify' => true,
    // Write every block through to the disk before its success is answered.
    'write_through' => true,
    // Seconds after its last block that a partial upload is removed; 0 keeps it for ever.
    'partial_lifetime' => 604800,
];
