// Process-wide settings, written once by start-up before the listener opens and only read
// afterwards (so readers need no lock).
#pragma once

#include <string>
#include <string_view>

namespace corvane {

struct settings {
  std::string tmuxPath = "/usr/bin/tmux";
  std::string sudoPath = "/usr/bin/sudo";
  std::string signingKey;  // bytes of the token signing key
  std::string listenAddress;
  bool allowRootLogin = false;  // UID 0 may log in with its password
  std::string pamService = "sshd";  // the PAM stack of the password check
  std::string tempDir;              // the server's TMPDIR; empty when unset
  bool localAssets = false;         // ASSETS=local: the page loads nothing from another origin
};

const settings& currentSettings();
settings& startupSettings();  // start-up and tests only

// A session name: one or more of ASCII letters, digits, "_", ".", "@", "-"; nothing else, no
// length limit.
bool validSessionName(std::string_view name);

}  // namespace corvane
