#pragma once
// Where the tray program looks for updates and with which account. All of it
// is deployment configuration under HKEY_LOCAL_MACHINE\SOFTWARE\Kavren; the
// program carries no server and no account of its own.
//
//   UpdateServer    host (and ":port" if not 443) of the update server
//   UpdateUser      the update account's user name
//   UpdatePassword  its password; a secret, never logged, which only the
//                   suite's account reads (a desktop user's read finds none)
//   UpdateCABundle  optional suite path of a PEM file with further
//                   certificate authorities to trust for the update server
//   UpdateURL       optional full https URL of the manifest, without query;
//                   it takes the place of https://<UpdateServer>/kavren/version.manifest

#include <string>

struct CUpdateSettings {
    std::string server;
    std::string user;
    std::string password;
    std::string caBundle;
    std::string updateUrl;

    // The values as stored now; a missing one is empty.
    static CUpdateSettings Read();

    // The manifest URL without its query: UpdateURL when set, otherwise the
    // one on UpdateServer; empty when neither is set.
    std::string ManifestBase() const;
};
