<?php

declare(strict_types=1);

// A request that cannot be carried out. Its message goes to the client as it stands,
// so it must never reveal server paths; details for the administrator go to error_log().
final class QbexError extends RuntimeException
{
}
