<?php

declare(strict_types=1);

// A request that cannot be carried out. Its message goes to the client as it stands,
// so it must never reveal server paths; details for the administrator go to error_log().
// A refused block carries what the server holds of its upload, when that is known, or
// that the upload is unknown (never announced, expired, or removed while the block waited).
final class QbexError extends RuntimeException
{
    public ?QbexHeld $held = null;
    public bool $unknownFile = false;

    public static function holding(string $message, QbexHeld $held): self
    {
        $error = new self($message);
        $error->held = $held;
        return $error;
    }

    // $quotedId: the file id as the request gave it, quoted for the message.
    public static function unknownFile(string $quotedId): self
    {
        $error = new self("The file id $quotedId is not known to this server; announce the file with SET_FILE_INIT first.");
        $error->unknownFile = true;
        return $error;
    }
}
