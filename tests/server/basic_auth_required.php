<?php

// Test only, loaded with "php -d auto_prepend_file=..." by tests of a server behind HTTP
// Basic authentication, which PHP's built-in server cannot do itself: stands in for the web
// server's, with the one user and password named by QBEX_TEST_BASIC_USER and
// QBEX_TEST_BASIC_PASSWORD, and sets REMOTE_USER for the script as a web server does.
$expectedUser = getenv('QBEX_TEST_BASIC_USER');
$expectedPassword = getenv('QBEX_TEST_BASIC_PASSWORD');
$user = $_SERVER['PHP_AUTH_USER'] ?? null;
$password = $_SERVER['PHP_AUTH_PW'] ?? null;
$header = $_SERVER['HTTP_AUTHORIZATION'] ?? '';
if ($user === null && stripos($header, 'Basic ') === 0) {
    $pair = explode(':', (string) base64_decode(substr($header, 6)), 2);
    $user = $pair[0];
    $password = $pair[1] ?? '';
}
if ($user !== $expectedUser || $password !== $expectedPassword) {
    http_response_code(401);
    header('WWW-Authenticate: Basic realm="Qbex uploads"');
    echo 'Authentication required';
    exit;
}
$_SERVER['REMOTE_USER'] = $user;
