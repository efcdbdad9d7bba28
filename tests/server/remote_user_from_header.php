<?php

// Test only, loaded with "php -d auto_prepend_file=..." by tst_referenceserver: stands in for a
// web server's authentication, which PHP's built-in server cannot do, by taking the signed-in
// user from a request header. A deployed server never loads this file, so there the header
// is an ordinary header that authenticates nobody.
$user = $_SERVER['HTTP_X_QBEX_TEST_USER'] ?? null;
if (is_string($user) && $user !== '') {
    $_SERVER['REMOTE_USER'] = $user;
}
