// The platform's services as one object: the file system, the clock, the credential store and the
// reporter of messages. Code that works with them is handed the object (a run gets it from the
// factory that makes it, and passes it on), so that a test hands in its own services instead of
// changing process-wide state. The platform knows no job: this is only the bundle.
//
// The object refers to the services and owns none of them: each must outlive every copy that
// names it. Copying it is as cheap as copying four pointers.
#pragma once

#include "platform/clock/clock.h"
#include "platform/credentials/credential_store.h"
#include "platform/fs/file_system.h"
#include "platform/services/message_reporter.h"

class PlatformServices {
 public:
  PlatformServices(FileSystem& files, const Clock& clock, CredentialStore& credentials, MessageReporter& reporter)
      : m_files(&files), m_clock(&clock), m_credentials(&credentials), m_reporter(&reporter) {}

  FileSystem& Files() const { return *m_files; }
  const Clock& Time() const { return *m_clock; }
  CredentialStore& Credentials() const { return *m_credentials; }
  MessageReporter& Reporter() const { return *m_reporter; }
  // The clock's current local date and time.
  LocalDateTime Now() const { return m_clock->Now(); }

  // The same services with one of them replaced.
  PlatformServices WithFiles(FileSystem& files) const {
    PlatformServices services = *this;
    services.m_files = &files;
    return services;
  }
  PlatformServices WithClock(const Clock& clock) const {
    PlatformServices services = *this;
    services.m_clock = &clock;
    return services;
  }
  PlatformServices WithCredentials(CredentialStore& credentials) const {
    PlatformServices services = *this;
    services.m_credentials = &credentials;
    return services;
  }
  PlatformServices WithReporter(MessageReporter& reporter) const {
    PlatformServices services = *this;
    services.m_reporter = &reporter;
    return services;
  }

 private:
  FileSystem* m_files;
  const Clock* m_clock;
  CredentialStore* m_credentials;
  MessageReporter* m_reporter;
};

// The platform's own services: the system's file system, clock and credential store, and messages
// on standard error. Each is made on first use, so they may be used at any time, also while the
// process's static objects are being made.
const PlatformServices& SystemServices();

// The services of code that is handed none: the store's free functions and the program's start,
// which hands them on to what it makes (the dispatcher and its runs). SystemServices(), unless a
// ScopedDefaultServices has put others in place.
const PlatformServices& DefaultServices();

// Puts a copy of `services` in place of the default services for the life of the object, and the
// previous ones back afterwards: the desktop program installs its message box reporter so in main,
// and tests of code that reaches the default services put theirs in place. Not while other threads
// use the default services.
class ScopedDefaultServices {
 public:
  explicit ScopedDefaultServices(const PlatformServices& services);
  ~ScopedDefaultServices();
  ScopedDefaultServices(const ScopedDefaultServices&) = delete;
  ScopedDefaultServices& operator=(const ScopedDefaultServices&) = delete;

 private:
  PlatformServices m_services;
  const PlatformServices* m_previous;
};
