<?php

declare(strict_types=1);

// A request that cannot be carried out. Its message goes to the client as it stands,
// so it must never reveal server paths; details for the administrator go to error_log().
// A refused block carries what the server holds of its upload, when that is known.
final class QbexError extends RuntimeException
{
    public ?QbexHeld $held = null;

    public static function holding(string $message, QbexHeld $held): self
    {
        $error = new self($message);
        $error->held = $held;
        return $error;
    }
}
