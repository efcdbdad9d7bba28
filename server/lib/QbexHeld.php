<?php

declare(strict_types=1);

// What the server holds of an upload: the number of bytes and their digest. Every
// SET_FILE_SEND answer of a verifying server carries it, so that the client can compare
// the server's copy with its own file.
final class QbexHeld
{
    public function __construct(public readonly int $bytes, public readonly string $digest)
    {
    }
}
