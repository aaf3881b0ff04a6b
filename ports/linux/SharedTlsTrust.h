#pragma once

namespace tavrin::linux {

// The process's TLS connections share one loaded copy of the system's certificate authorities.
//
// glib-networking gives every connection made with one of its own certificate databases (the
// system's default among them) credentials of its own, built by parsing the whole system store
// again: about 4 MB and 6 ms of processor time per connection, kept while the connection lives.
// A database of any other kind gets empty credentials and is asked to verify the server's chain,
// the same check the connection would make. shareSystemTlsTrust() makes the process's default
// database such a one: it passes every question to the database that was the default, which is
// loaded once.
//
// Loads the system's store if nothing has yet (tens of milliseconds), so call it where that may
// be paid, before making a connection. Cheap once done; any thread. Replaces a default database
// set since with one sharing it in turn.
void shareSystemTlsTrust();

}  // namespace tavrin::linux
