<?php

declare(strict_types=1);

// The upload script: GET_INFO, SET_FILE_INIT and SET_FILE_SEND, posted as multipart/form-data.
// PHP notices printed into the page would garble the answer; they belong in the error log.
ini_set('display_errors', '0');
require_once __DIR__ . '/../../../lib/bootstrap.php';

QbexHandler::run();
