// SPDX-License-Identifier: LGPL-2.1-or-later
// Classifying a method call as a read or a read-and-write request.
#include "ac/request_permission.h"

#include <gtest/gtest.h>

#include "common/permission.h"

namespace {

// request_interface and member may both be null; the cases cover it.
struct RequestCase {
    const char* request_interface;
    const char* member;
    int expected;
};

// Null strings print as "(null)", because streaming a null char pointer into an ostream is
// undefined.
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << (c.request_interface ? c.request_interface : "(null)") << " "
        << (c.member ? c.member : "(null)");
}

class RequestPermission : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestPermission, Classifies) {
    const RequestCase& c = GetParam();
    ZelkAcDBusMessage message = {};
    message.request_interface = c.request_interface;
    message.member = c.member;
    // The classification reads only request_interface and member.
    message.interface = "org.freedesktop.DBus.Introspectable";
    // The result is either kPermRead or kPermReadWrite.
    EXPECT_EQ(GetMsgRequestPerm(&message), c.expected);
}

// Introspectable reads for any member, even a null one. Properties reads only when the member
// starts with "Get", and the match is case-sensitive, so "get", "Ge", "" and null are
// read-and-write.
INSTANTIATE_TEST_SUITE_P(
    StandardInterfaces, RequestPermission,
    ::testing::Values(RequestCase{"org.freedesktop.DBus.Introspectable", "Introspect", kPermRead},
                      RequestCase{"org.freedesktop.DBus.Introspectable", nullptr, kPermRead},
                      RequestCase{"org.freedesktop.DBus.Properties", "Get", kPermRead},
                      RequestCase{"org.freedesktop.DBus.Properties", "GetAll", kPermRead},
                      // Any member that begins with "Get" reads.
                      RequestCase{"org.freedesktop.DBus.Properties", "GetSomething", kPermRead},
                      RequestCase{"org.freedesktop.DBus.Properties", "Set", kPermReadWrite},
                      RequestCase{"org.freedesktop.DBus.Properties", "get", kPermReadWrite},
                      RequestCase{"org.freedesktop.DBus.Properties", "Ge", kPermReadWrite},
                      RequestCase{"org.freedesktop.DBus.Properties", "", kPermReadWrite},
                      RequestCase{"org.freedesktop.DBus.Properties", nullptr, kPermReadWrite}));

// Interfaces are compared as whole exact names. A null or empty interface, or any other interface,
// is read-and-write even for members named like Get.
INSTANTIATE_TEST_SUITE_P(
    OtherInterfaces, RequestPermission,
    ::testing::Values(
        RequestCase{nullptr, "Get", kPermReadWrite}, RequestCase{"", "Get", kPermReadWrite},
        RequestCase{"org.example.Service", "GetStatus", kPermReadWrite},
        // Same length and ending as the standard interfaces: still a service's
        // own interface, which may change anything.
        RequestCase{"com.example.Services.Properties", "GetAndReset", kPermReadWrite},
        RequestCase{"com.example.Services.Introspectable", "Introspect", kPermReadWrite},
        // Near misses of the standard names.
        RequestCase{"org.freedesktop.DBus.PropertiesX", "Get", kPermReadWrite},
        RequestCase{"org.freedesktop.DBus.Propertie", "Get", kPermReadWrite},
        RequestCase{"xorg.freedesktop.DBus.Introspectable", "Introspect", kPermReadWrite},
        RequestCase{"org.freedesktop.dbus.Introspectable", "Introspect", kPermReadWrite}));

}  // namespace
