<?php

declare(strict_types=1);

// The sizes this server accepts. The largest block follows from PHP's limits on the request
// and on one uploaded file, and from the server's own max_block_size; clients that read
// the announcement can size their blocks to it instead of learning the limit from an error.
final class QbexLimits
{
    // Room for the fields around a block (boundaries, part headers, command, numbers): the
    // client's SET_FILE_SEND needs well under 1 KiB of them; the rest is headroom.
    public const REQUEST_OVERHEAD = 8192;
    // Announced when nothing limits a block: the largest block size a 32-bit client can hold.
    public const UNLIMITED_BLOCK = 2147483647;
    // Free space that an announcement must leave on the storage's file system: 64 MiB, or
    // 1 % of the file system when that is more, so that the server never fills its disk.
    public const FREE_SPACE_RESERVE = 67108864;
    public const MAX_NAME_BYTES = 255;

    public static function maxBlockSize(?QbexConfig $config): int
    {
        $limits = [];
        $post = self::iniBytes((string) ini_get('post_max_size'));
        if ($post > 0) {
            $limits[] = max(0, $post - self::REQUEST_OVERHEAD);
        }
        $upload = self::iniBytes((string) ini_get('upload_max_filesize'));
        if ($upload > 0) {
            $limits[] = $upload;
        }
        if ($config !== null && $config->maxBlockSize > 0) {
            $limits[] = $config->maxBlockSize;
        }
        return $limits === [] ? self::UNLIMITED_BLOCK : min($limits);
    }

    // A size in php.ini notation ("200M", "1g", "512K", "1048576") in bytes; 0 or a negative
    // value (PHP's "no limit") gives 0. Like PHP, digits after the number are ignored
    // except for one of the suffixes K, M and G.
    public static function iniBytes(string $value): int
    {
        $value = trim($value);
        if (preg_match('/^([+-]?[0-9]+)\s*([kmg]?)$/i', $value, $match) !== 1) {
            return (int) $value > 0 ? (int) $value : 0;
        }
        $number = (int) $match[1];
        if ($number <= 0) {
            return 0;
        }
        $shift = ['' => 0, 'k' => 10, 'm' => 20, 'g' => 30][strtolower($match[2])];
        return $number > (PHP_INT_MAX >> $shift) ? PHP_INT_MAX : $number << $shift;
    }

    // What an announcement of $fileSize bytes must leave free, or null when it fits.
    public static function freeSpaceShortfall(string $folder, int $fileSize): ?string
    {
        if ($fileSize === 0) {
            return null;
        }
        $free = @disk_free_space($folder);
        $total = @disk_total_space($folder);
        if ($free === false || $total === false) {
            error_log("qbex: cannot read the free space of the storage folder $folder");
            return null;
        }
        $reserve = (int) max(self::FREE_SPACE_RESERVE, $total / 100);
        $room = (int) $free - $reserve;
        if ($fileSize <= $room) {
            return null;
        }
        return "The file of $fileSize bytes does not fit into this server's storage, which has room for "
            . max(0, $room) . ' more bytes.';
    }
}
