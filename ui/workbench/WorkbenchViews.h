#pragma once

#include <memory>

class QQmlEngine;
class ShownPicture;

// Makes "import Quorvel.Workbench" resolvable in an engine that went through prepareQmlEngine(), and lets
// it load the window pictures the recording detail shows.
void prepareWorkbenchViews(QQmlEngine &engine, std::shared_ptr<const ShownPicture> picture);
