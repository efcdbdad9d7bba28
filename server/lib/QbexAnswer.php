<?php

declare(strict_types=1);

// The page that answers one request: every answer field is a span whose id is the field's
// name. Everything taken from the request is escaped here, in one place.
final class QbexAnswer
{
    private string $command;
    private bool $succeeded = false;
    private ?string $message = null;
    /** @var array<string, string> */
    private array $fields = [];
    /** @var string[] */
    private array $notes = [];

    public function __construct(string $command)
    {
        $this->command = $command;
    }

    public function succeed(): void
    {
        $this->succeeded = true;
        $this->message = null;
    }

    public function fail(string $message): void
    {
        $this->succeeded = false;
        $this->message = $message;
        $this->fields = [];
        $this->notes = [];
    }

    public function set(string $name, string $value): void
    {
        $this->fields[$name] = $value;
    }

    // A line for a person reading the page; it carries no answer field.
    public function note(string $text): void
    {
        $this->notes[] = $text;
    }

    public function send(): void
    {
        header('Content-Type: text/html; charset=UTF-8');
        header('Cache-Control: no-store');
        header('X-Content-Type-Options: nosniff');
        echo $this->render();
    }

    public function render(): string
    {
        $rows = $this->row('command', $this->command)
            . $this->row('result', $this->succeeded ? 'success' : 'error');
        if ($this->message !== null) {
            $rows .= $this->row('message', $this->message);
        }
        foreach ($this->fields as $name => $value) {
            $rows .= $this->row($name, $value);
        }
        $notes = '';
        foreach ($this->notes as $note) {
            $notes .= '<p>' . self::escape($note) . "</p>\n";
        }
        return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
            . "<title>Qbex reference server</title>\n</head>\n<body>\n"
            . "<table>\n" . $rows . "</table>\n" . $notes . "</body>\n</html>\n";
    }

    private function row(string $name, string $value): string
    {
        $id = self::escape($name);
        return '<tr><th>' . $id . '</th><td><span id="' . $id . '">' . self::escape($value)
            . "</span></td></tr>\n";
    }

    // ENT_SUBSTITUTE: a value that is not valid UTF-8 must still be shown, not turned into
    // an empty string (which htmlspecialchars returns for invalid input otherwise).
    public static function escape(string $text): string
    {
        return htmlspecialchars($text, ENT_QUOTES | ENT_SUBSTITUTE | ENT_HTML5, 'UTF-8');
    }
}
