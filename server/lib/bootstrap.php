<?php

declare(strict_types=1);

// Shared code of the public scripts; it lives outside the document root.
require_once __DIR__ . '/QbexHeld.php';
require_once __DIR__ . '/QbexError.php';
require_once __DIR__ . '/QbexDigest.php';
require_once __DIR__ . '/QbexConfig.php';
require_once __DIR__ . '/QbexLimits.php';
require_once __DIR__ . '/QbexAnswer.php';
require_once __DIR__ . '/QbexStorage.php';
require_once __DIR__ . '/QbexHandler.php';
