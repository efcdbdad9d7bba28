#pragma once

#include <QString>

// A user name and password typed as part of a server's address
// ("http://user:password@files.example").
struct CHostCredentials
{
    QString user;
    QString password;

    [[nodiscard]] bool IsEmpty() const { return user.isEmpty() && password.isEmpty(); }
};

// Takes the user name and password out of a typed address, which keeps the rest as it
// was typed: "http://user:pw@files.example:8080/x" becomes "http://files.example:8080/x".
// Both come percent-decoded ("p%40ss" is "p@ss"), as the browser would send them. A
// password may also hold "@" or "/" as typed. Empty, leaving the address as it is, when it
// names neither.
[[nodiscard]] CHostCredentials TakeHostCredentials(QString& address);

// The address as it may be shown or logged: without a user name and password.
[[nodiscard]] QString WithoutCredentials(QString address);
