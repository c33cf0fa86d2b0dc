#include "dnssd_servers.h"

#if KORVANEX_HAVE_AVAHI

#include <net/if.h>

#include <algorithm>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include "loaded_library.h"
#include "monotonic_clock.h"

namespace DnssdServers {

namespace {

// The soname of Debian's libavahi-client3; it brings libavahi-common3, whose functions the
// same handle finds.
constexpr const char* soname = "libavahi-client.so.3";
// The DNS-SD type of printers that take raw data over TCP.
constexpr const char* serviceType = "_pdl-datastream._tcp";

// clang-format off
#define KORVANEX_AVAHI_FUNCTIONS(X)                                                                   \
    X(avahi_simple_poll_new) X(avahi_simple_poll_get) X(avahi_simple_poll_iterate)                    \
    X(avahi_simple_poll_free) X(avahi_client_new) X(avahi_client_free) X(avahi_client_errno)          \
    X(avahi_strerror) X(avahi_service_browser_new) X(avahi_service_resolver_new)                      \
    X(avahi_service_resolver_free) X(avahi_address_snprint)
// clang-format on

struct Functions {
    KORVANEX_AVAHI_FUNCTIONS(KORVANEX_FUNCTION_POINTER)
};

Functions avahi;

bool load() {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    bool complete = true;
// `&& complete` stands last so that each name is looked up even after one is absent.
#define KORVANEX_AVAHI_RESOLVE(name) complete = LoadedLibrary::resolve(library, #name, avahi.name) && complete;
    KORVANEX_AVAHI_FUNCTIONS(KORVANEX_AVAHI_RESOLVE)
#undef KORVANEX_AVAHI_RESOLVE
    return complete;
}

// Lives on browse()'s stack while the callbacks hold its address, so the client has to be freed
// before browse() returns.
struct Search {
    AvahiClient* client = nullptr;
    Found found;
    // Resolvers started and not yet answered: browsed() raises it, resolved() lowers it.
    int resolving = 0;
    bool allForNow = false;
    // Once not empty, it ends the loop and becomes part of the note.
    std::string failure;
};

std::string serverValue(const AvahiAddress* address, AvahiIfIndex interface, uint16_t port) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi.avahi_address_snprint(text, sizeof text, address);
    std::string host = text;
    if (address->proto == AVAHI_PROTO_INET6) {
        // A link-local address means nothing without its interface.
        char name[IF_NAMESIZE] = {};
        if (host.starts_with("fe80:") && if_indextoname(static_cast<unsigned>(interface), name) != nullptr)
            host += std::string("%") + name;
        // The brackets keep the address's colons apart from the one before the port; an interface
        // name goes inside them.
        host = "[" + host + "]";
    }
    return "socket://" + host + ":" + std::to_string(port);
}

void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
              const char* name, const char*, const char*, const char* hostName, const AvahiAddress* address,
              uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* data) {
    Search& search = *static_cast<Search*>(data);
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
        Host::FoundPrinter server;
        server.source = Host::PrinterSource::PrintServer;
        server.value = serverValue(address, interface, port);
        server.description =
            std::string(name != nullptr ? name : "") + " (" + (hostName != nullptr ? hostName : "") + ")";
        auto& servers = search.found.servers;
        // One server can be announced on several interfaces or protocols, so equal values are
        // listed once.
        if (std::none_of(servers.begin(), servers.end(), [&](const auto& s) { return s.value == server.value; }))
            servers.push_back(server);
    }
    // Freed at its first event, found or failed, so a resolver cannot report again and lower the
    // count twice.
    avahi.avahi_service_resolver_free(resolver);
    --search.resolving;
}

void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
             const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
    Search& search = *static_cast<Search*>(data);
    if (event == AVAHI_BROWSER_NEW) {
        // Counted only when it was created, since otherwise no answer would bring the count back
        // to 0.
        if (avahi.avahi_service_resolver_new(search.client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                             static_cast<AvahiLookupFlags>(0), resolved, data) != nullptr)
            ++search.resolving;
    } else if (event == AVAHI_BROWSER_ALL_FOR_NOW) {
        // Resolvers may still be open at this point, so this alone does not end the loop.
        search.allForNow = true;
    } else if (event == AVAHI_BROWSER_FAILURE) {
        search.failure = "the search failed";
        search.allForNow = true;
    }
}

}  // namespace

Found browse(long deadlineMilliseconds) {
    Search search;
    if (!load()) {
        search.found.note =
            "print servers on the network not looked for: Avahi's client library is not installed "
            "(sudo apt-get install libavahi-client3)";
        return search.found;
    }
    const long until = MonotonicClock::milliseconds() + deadlineMilliseconds;
    AvahiSimplePoll* loop = avahi.avahi_simple_poll_new();
    int error = 0;
    // Without the flag AVAHI_CLIENT_NO_FAIL a missing daemon makes this call fail at once instead
    // of being waited for.
    AvahiClient* client = loop != nullptr
                              ? avahi.avahi_client_new(avahi.avahi_simple_poll_get(loop),
                                                       static_cast<AvahiClientFlags>(0), nullptr, nullptr, &error)
                              : nullptr;
    if (client == nullptr) {
        search.found.note = error == AVAHI_ERR_NO_DAEMON
                                ? "print servers on the network not looked for: avahi-daemon is not running"
                                : std::string(
                                      "print servers on the network not looked for: avahi-daemon cannot be "
                                      "reached: ") +
                                      avahi.avahi_strerror(error);
        if (loop != nullptr) avahi.avahi_simple_poll_free(loop);
        return search.found;
    }
    search.client = client;
    if (avahi.avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType, nullptr,
                                        static_cast<AvahiLookupFlags>(0), browsed, &search) == nullptr)
        search.failure = avahi.avahi_strerror(avahi.avahi_client_errno(client));
    while (search.failure.empty() && !(search.allForNow && search.resolving == 0)) {
        const long left = until - MonotonicClock::milliseconds();
        if (left <= 0) {
            search.failure = "the search ended after " + std::to_string(deadlineMilliseconds) +
                             " ms; a print server that answers later is not listed";
            break;
        }
        // `left` caps the wait, so a quiet network still brings the loop back to the deadline
        // check.
        if (avahi.avahi_simple_poll_iterate(loop, static_cast<int>(left)) != 0) break;
    }
    // The note stands beside the servers already found, which are kept after a failure or a passed
    // deadline.
    if (!search.failure.empty()) search.found.note = "print servers on the network: " + search.failure;
    // This also frees the browser and resolvers still open, so no callback can reach `search`
    // afterwards. The client uses the loop's poll functions and therefore goes first.
    avahi.avahi_client_free(client);
    avahi.avahi_simple_poll_free(loop);
    // Answers arrive in no fixed order; sorting makes the list repeatable.
    std::sort(search.found.servers.begin(), search.found.servers.end(),
              [](const auto& a, const auto& b) { return a.value < b.value; });
    return search.found;
}

}  // namespace DnssdServers

#else  // no Avahi headers in this build

namespace DnssdServers {

Found browse(long) { return {{}, "print servers on the network not looked for: this build has no DNS-SD support"}; }

}  // namespace DnssdServers

#endif
