/*
 * Gives the defaults every engine command inherits: no argument text, a prepare that always
 * succeeds, empty finish and discard hooks, cancellable, counted as a change, no undo refresh and
 * no release-only run. checkResult turns the fatal library codes into Error.
 */
#include "engine/DravikCommand.h"

#include "dravik.h"

#include <QCoreApplication>

DravikCommand::DravikCommand(GmModel* model, const QString& description, int initialResult)
    : m_result(initialResult), m_model(model), m_description(description)
{
}

QString DravikCommand::description() const
{
    return m_description;
}

QString DravikCommand::argumentText() const
{
    return {};
}

bool DravikCommand::prepare()
{
    return true;
}

void DravikCommand::finish() {}

void DravikCommand::discarded() {}

bool DravikCommand::isCancellable() const
{
    return true;
}

// Defaults to true: DravikThread raises its change counter for each accepted submission of such a
// command, so a command that leaves the document as it was must override this.
bool DravikCommand::countsAsChange() const
{
    return true;
}

bool DravikCommand::refreshesUndoRedo() const
{
    return false;
}

bool DravikCommand::onlyReleases() const
{
    return false;
}

void DravikCommand::nothing() {}

QString DravikCommand::outOfMemoryMessage()
{
    return QCoreApplication::translate("DravikCommand", "Out of memory", "description of Dravik Library error");
}

void DravikCommand::checkResult(int code)
{
    switch (code) {
    // An internal failure has already marked the engine's library dead.
    case DvInternalFailure:
    case DvLibraryDead:
        throw Error{code, QCoreApplication::translate("DravikCommand", "Dravik library fault",
                                                      "description of Dravik Library error")};
    // The engine could not restore what it was changing: it has marked its library dead.
    case DvOutOfMemoryUntrusted:
        throw Error{code, outOfMemoryMessage()};
    default:
        break;
    }
}
