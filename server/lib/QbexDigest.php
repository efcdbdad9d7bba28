<?php

declare(strict_types=1);

// The digest that proves a stored copy: XXH64 (seed 0), written as 16 lowercase hex digits
// in the order xxhsum prints them. Its running state survives between requests through
// serialize(), so every block is hashed once, as it is written, and never read again;
// XXH3 and XXH128 are no faster in PHP's build and their states cannot be serialised.
final class QbexDigest
{
    public const ALGORITHM = 'xxh64';
    // Bytes read at a time where a stored file is hashed or copied.
    public const CHUNK = 1048576;

    public static function start(): HashContext
    {
        return hash_init(self::ALGORITHM);
    }

    // The digest of what the context has seen so far; the context goes on unchanged.
    public static function hex(HashContext $context): string
    {
        return hash_final(hash_copy($context));
    }

    // A new context over the first $length bytes of an open file, or null when the file
    // holds fewer.
    /** @param resource $handle */
    public static function ofPrefix($handle, int $length): ?HashContext
    {
        $context = self::start();
        if (fseek($handle, 0) !== 0) {
            return null;
        }
        for ($left = $length; $left > 0; $left -= strlen($chunk)) {
            $chunk = fread($handle, min(self::CHUNK, $left));
            if ($chunk === false || $chunk === '') {
                return null;
            }
            hash_update($context, $chunk);
        }
        return $context;
    }

    // The stored form of a running digest: the number of bytes it covers, a line feed,
    // then the serialised context.
    public static function encode(int $count, HashContext $context): string
    {
        return $count . "\n" . serialize($context);
    }

    /** @return array{0: int, 1: HashContext}|null */
    public static function decode(string $text): ?array
    {
        $parts = explode("\n", $text, 2);
        if (count($parts) !== 2 || preg_match('/^[0-9]{1,18}$/D', $parts[0]) !== 1) {
            return null;
        }
        try {
            $context = @unserialize($parts[1], ['allowed_classes' => [HashContext::class]]);
        } catch (Throwable $error) {
            return null;
        }
        return $context instanceof HashContext ? [(int) $parts[0], $context] : null;
    }
}
