// SPDX-License-Identifier: Apache-2.0
#include "platform/PortNames.h"

#include <array>
#include <map>
#include <mutex>

namespace tarnflow::PortNames {

namespace {

struct Binding {
    int number = 0;
    std::string owner;    // the socket the node was last bound for; empty when none is known
    // Release only clears this flag, so a node that comes back finds its old number.
    bool present = true;  // false once released
};

struct Table {
    std::mutex mutex;
    std::map<std::string, Binding> bindings;
    // A released node keeps its entry here, so its number is not handed out by LowestFree until
    // Bind takes it over.
    std::array<std::string, kMaxPort + 1> nodes;  // index 0 unused; empty = free
};

// Built on first use, so that callers from other static initialisers find it ready.
Table& TheTable() {
    static Table table;
    return table;
}

bool InRange(int number) {
    return number >= kMinPort && number <= kMaxPort;
}

int LowestFree(const Table& table) {
    for (int candidate = kMinPort; candidate <= kMaxPort; ++candidate) {
        if (table.nodes[candidate].empty()) {
            return candidate;
        }
    }
    // Zero when every number from kMinPort to kMaxPort is held.
    return 0;
}

// Whether the node holding a number stands for no device any more, seen from a node being bound
// for `owner`.
bool Gone(const Table& table, const std::string& holder, const std::string& owner) {
    const Binding& binding = table.bindings.at(holder);
    // A held number counts as free when its node was released, or when it was bound for the same
    // non-empty owner, the same socket now seen under another node.
    return !binding.present || (!owner.empty() && binding.owner == owner);
}

void Assign(Table& table, const std::string& deviceNode, int number, const std::string& owner) {
    table.nodes[number] = deviceNode;
    table.bindings[deviceNode] = Binding{number, owner, true};
}

}  // namespace

int NumberFor(const std::string& deviceNode, int preferred) {
    if (deviceNode.empty()) {
        return 0;
    }
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    // A node seen before keeps its number and is marked present again, whatever `preferred` says.
    if (const auto known = table.bindings.find(deviceNode); known != table.bindings.end()) {
        known->second.present = true;
        return known->second.number;
    }
    // The preferred number is used only when it is in range and unheld; otherwise the lowest free
    // one is used, and 0 means none is left.
    const int number =
        InRange(preferred) && table.nodes[preferred].empty() ? preferred : LowestFree(table);
    if (number != 0) {
        Assign(table, deviceNode, number, "");
    }
    return number;
}

int Bind(const std::string& deviceNode, int wanted, const std::string& owner) {
    if (deviceNode.empty()) {
        return 0;
    }
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto known = table.bindings.find(deviceNode);
    // Binding a node to the number it already holds only records the new owner.
    if (known != table.bindings.end() && known->second.number == wanted) {
        known->second = Binding{wanted, owner, true};
        return wanted;
    }
    if (InRange(wanted)) {
        const std::string holder = table.nodes[wanted];
        // The wanted number is taken from its holder only when it is free or Gone: the holder's
        // binding is erased and this node's former number freed, so each number maps to one node.
        if (holder.empty() || Gone(table, holder, owner)) {
            if (!holder.empty()) {
                table.bindings.erase(holder);
            }
            if (known != table.bindings.end()) {
                table.nodes[known->second.number].clear();
            }
            Assign(table, deviceNode, wanted, owner);
            return wanted;
        }
    }
    // When the wanted number cannot be had, a known node keeps its own number and only the owner
    // changes.
    if (known != table.bindings.end()) {
        known->second = Binding{known->second.number, owner, true};
        return known->second.number;
    }
    const int number = LowestFree(table);
    if (number != 0) {
        Assign(table, deviceNode, number, owner);
    }
    return number;
}

int Release(const std::string& deviceNode) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    // An unknown node gives 0; a known one keeps its slot and returns its number.
    const auto known = table.bindings.find(deviceNode);
    if (known == table.bindings.end()) {
        return 0;
    }
    known->second.present = false;
    return known->second.number;
}

std::string NodeFor(int number) {
    if (!InRange(number)) {
        return {};
    }
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.nodes[number];
}

std::string PortName(int number) {
    // No range check: any number gives a name.
    return "COM" + std::to_string(number);
}

void ResetForTesting() {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.bindings.clear();
    // Clears every slot, index 0 included, so all numbers are free again.
    table.nodes.fill(std::string());
}

}  // namespace tarnflow::PortNames
