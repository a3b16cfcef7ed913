/*
 * Edits the queue and connection settings from one table. Each kFields entry gives an edit's id,
 * its label and position, its length limit, and the model getter and setter behind it. The
 * constructor lays out a label and an edit per entry, and OnInitDialog copies each getter's value
 * into its edit. Every later change of an edit calls OnChange, which writes the whole text back
 * through the setter.
 */
#include "configure/SiteQueues.h"

#include <QLineEdit>

#include <string>

namespace configure {

// One edit of the page and the model field behind it. The edits take no
// more bytes than the model's field holds, so what is shown is what is
// stored.
struct CSiteQueues::Field {
    int id;
    const char* label;
    int labelX, labelY, labelW;
    int x, y, w;
    // Most characters the edit accepts; one less than the model field's width.
    int limit;
    // Only named in the log line of each change.
    const char* handler;
    std::string (CKavrenConfig::*get)() const;
    void (CKavrenConfig::*set)(const std::string&);
};

namespace {
// One below the model's width, so a width of 48 allows 47 characters.
constexpr int kQueue = static_cast<int>(CKavrenConfig::kNameWidth) - 1;
constexpr int kHost = static_cast<int>(CKavrenConfig::kHostWidth) - 1;
} // namespace

// In the template's (and the tab) order.
const CSiteQueues::Field CSiteQueues::kFields[] = {
    {1012, "Site Code", 18, 30, 32, 55, 24, 63, kQueue, "OnChangeQueuePlain",
     &CKavrenConfig::getPlainQueue, &CKavrenConfig::setPlainQueue},
    {1010, "Command", 18, 51, 32, 55, 45, 63, kQueue, "OnChangeQueueCmd",
     &CKavrenConfig::getCmdQueue, &CKavrenConfig::setCmdQueue},
    {1009, "Data", 34, 71, 16, 55, 65, 63, kQueue, "OnChangeQueueData",
     &CKavrenConfig::getDataQueue, &CKavrenConfig::setDataQueue},
    {1016, "HL7 Orm", 131, 30, 29, 165, 24, 60, kQueue, "OnChangeQueueOrm",
     &CKavrenConfig::getOrdersQueue, &CKavrenConfig::setHL7OrmQueue},
    {1014, "HL7 Ack", 131, 51, 29, 165, 45, 60, kQueue, "OnChangeQueueHl7",
     &CKavrenConfig::getHL7AckQueue, &CKavrenConfig::setHL7AckQueue},
    {1015, "Srv. Q", 253, 30, 21, 280, 24, 63, kQueue, "OnChangeQueueServer",
     &CKavrenConfig::getServerCmdQueue, &CKavrenConfig::setServerCmdQueue},
    {1011, "Auth. Q", 249, 51, 25, 280, 45, 63, kQueue, "OnChangeQueueAuth",
     &CKavrenConfig::getAuthQueue, &CKavrenConfig::setAuthQueue},
    {1008, "Host", 34, 121, 16, 55, 115, 130, kHost, "OnChangeMqHost", &CKavrenConfig::getIP,
     &CKavrenConfig::setIP},
    {1007, "MQM", 32, 150, 18, 55, 144, 130, kQueue, "OnChangeMqQueueManager",
     &CKavrenConfig::getQmgrName, &CKavrenConfig::setQmgrName},
};

CSiteQueues::CSiteQueues() : CEditorPage(104, "Message Queues", 371, 178) {
    Log().Object("CSiteQueues()");
    AddGroup("Site Queues", 7, 8, 227, 80);
    AddGroup("Server Queues", 243, 8, 122, 80);
    AddGroup("Server Connection", 6, 97, 228, 73);
    AddLabel("Warning!\nDo not alter queue details without consulting the EDI support team.\n\n"
             "Serious failure of this software could result!",
             246, 100, 119, 70);
    for (const Field& field : kFields) {
        // The label box is four units wider than the table's width.
        AddLabel(field.label, field.labelX, field.labelY, field.labelW + 4, 8, true);
        AddEdit(field.id, field.x, field.y, field.w, 14, field.limit,
                [this, &field] { OnChange(field); });
    }
}

CSiteQueues::~CSiteQueues() {
    Log().Object("~CSiteQueues()");
}

bool CSiteQueues::OnInitDialog() {
    Log().Func("CSiteQueues::OnInitDialog()");
    Filling([this] {
        for (const Field& field : kFields)
            ShowText(field.id, (Config()->*field.get)());
    });
    // After filling, so the values just shown do not count as the user's changes.
    SetModified(false);
    return true;
}

bool CSiteQueues::OnSetActive() {
    Log().Func("CSiteQueues::OnSetActive()");
    return true;
}

void CSiteQueues::OnChange(const Field& field) {
    // Each change writes the edit's whole text, converted by ToModel, into the model at once, with
    // no wait for a save.
    SetModified();
    Log().Func(std::string("CSiteQueues::") + field.handler + "()");
    (Config()->*field.set)(ToModel(Edit(field.id)->text()));
}

} // namespace configure
