<?php

// Copy to server/config.php and adjust. Every key is optional and overrides the built-in
// default; the environment variable QBEX_STORAGE, when set, overrides 'storage'.
return [
    // Where announced files are kept (<fileid>.data and <fileid>.json). Must be writable
    // by the PHP process and should lie outside the document root.
    'storage' => '/var/lib/qbex/storage',
    // Shown by the client's "Check Availability".
    'server_name' => 'Qbex reference server',
    'protocol_version' => '1.0',
];
