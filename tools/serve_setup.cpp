#include "tools/serve_setup.h"

#include <nlohmann/json.hpp>

namespace orvane::nbd {

ServeSetup SetupFromJson(const nlohmann::json& doc) {
    ServeSetup setup;
    setup.machine.ports = doc.at("ports").get<std::vector<std::string>>();
    setup.machine.targets = doc.at("targets").get<std::vector<std::string>>();
    if (doc.contains("bad_blocks")) {
        setup.machine.badBlocks = doc.at("bad_blocks").get<std::vector<std::string>>();
    }
    if (doc.contains("options")) {
        setup.machine.options = doc.at("options").get<std::string>();
    }
    if (doc.contains("io_cycle_ns")) {
        setup.machine.ioCycleNs = doc.at("io_cycle_ns").get<uint32_t>();
    }
    if (doc.contains("iscsi_connect_timeout_s")) {
        setup.machine.iscsiConnectTimeoutS = doc.at("iscsi_connect_timeout_s").get<uint32_t>();
    }
    if (doc.contains("iscsi_timeout_s")) {
        setup.machine.iscsiTimeoutS = doc.at("iscsi_timeout_s").get<uint32_t>();
    }
    if (doc.contains("hardware")) {
        setup.machine.hardware = doc.at("hardware").get<std::string>();
    }
    setup.machine.throughPpdev = doc.value("through_ppdev", false);
    setup.address.id = doc.at("id").get<uint8_t>();
    setup.address.lun = doc.at("lun").get<uint8_t>();
    setup.readOnly = doc.at("read_only").get<bool>();
    setup.reportPath = doc.at("report").get<std::string>();
    setup.readyPath = doc.at("ready").get<std::string>();
    return setup;
}

nlohmann::json SetupToJson(const ServeSetup& setup) {
    nlohmann::json doc = {{"ports", setup.machine.ports},
                          {"targets", setup.machine.targets},
                          {"bad_blocks", setup.machine.badBlocks},
                          {"id", setup.address.id},
                          {"lun", setup.address.lun},
                          {"read_only", setup.readOnly},
                          {"report", setup.reportPath},
                          {"ready", setup.readyPath}};
    if (setup.machine.options) {
        doc["options"] = *setup.machine.options;
    }
    if (setup.machine.ioCycleNs) {
        doc["io_cycle_ns"] = *setup.machine.ioCycleNs;
    }
    if (setup.machine.iscsiConnectTimeoutS) {
        doc["iscsi_connect_timeout_s"] = *setup.machine.iscsiConnectTimeoutS;
    }
    if (setup.machine.iscsiTimeoutS) {
        doc["iscsi_timeout_s"] = *setup.machine.iscsiTimeoutS;
    }
    if (setup.machine.hardware) {
        doc["hardware"] = *setup.machine.hardware;
    }
    doc["through_ppdev"] = setup.machine.throughPpdev;
    return doc;
}

}  // namespace orvane::nbd
