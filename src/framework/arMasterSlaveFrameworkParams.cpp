// The rendering parameters of a host: texture and font paths, the display description, the
// head (master only), the input simulator, navigation, plug-in and data paths; and the data
// bundles through which sound files are looked up. Read by init and again after a "reload"
// request, on the main thread.
#include <string>

#include "arFileUtilities.h"
#include "arFrameworkInternal.h"
#include "arGUIXMLParser.h"
#include "arGraphicsPluginNode.h"
#include "arLogStream.h"
#include "arMasterSlaveFramework.h"
#include "arSoundClient.h"
#include "arStringUtilities.h"

bool arMasterSlaveFramework::_loadParameters() {
  ar_log_debug() << "reloading parameters.\n";
  auto param = [this](const char* group, const char* name) {
    return _clusterClient.getAttribute("NULL", group, name, "");
  };

  _texturePath = param("KVH_RENDER", "texture_path");
  std::string textPath = param("KVH_RENDER", "text_path");
  ar_pathAddSlash(textPath);
  ar_stringToBuffer(textPath, _textPath, int(sizeof(_textPath)));

  const std::string display = _clusterClient.getMode("graphics");
  ar_releaseWindowConstructs(_displayParser);
  _displayParser->setConfig(_clusterClient.getDisplayName(display));
  if (!_displayParser->parse()) return false;

  if (getMaster()) _head.configure(_clusterClient);
  if (_standalone && _standaloneInputConfig == "simulator" && _activeSimulator)
    _activeSimulator->configure(_clusterClient);
  if (!_speakerObject.configure(_clusterClient)) return false;

  _loadNavParameters();
  arGraphicsPluginNode::setSharedLibSearchPath(param("KVH_EXEC", "path"));
  // The message task reads the data path for "screenshot" on its own thread.
  const std::string dataPath = param("KVH_DATA", "path");
  _setDataPath(dataPath);
  addDataBundlePathMap("KVH_DATA", dataPath);
  addDataBundlePathMap("KVH_PYTHON", param("KVH_PYTHON", "path"));
  return true;
}

void arMasterSlaveFramework::setDataBundlePath(const std::string& bundlePathName,
                                               const std::string& bundleSubDirectory) {
  _dataBundlePathSet = true;
  _soundServer.setDataBundlePath(bundlePathName, bundleSubDirectory);
  if (_standalone && _soundClient)
    _soundClient->_soundDatabase.setDataBundlePath(bundlePathName, bundleSubDirectory);
  ar_log_debug() << "set bundle path to " << bundlePathName << "/" << bundleSubDirectory << ar_endl;
}

void arMasterSlaveFramework::addDataBundlePathMap(const std::string& bundlePathName,
                                                  const std::string& bundlePath) {
  _soundServer.addDataBundlePathMap(bundlePathName, bundlePath);
  if (_soundClient) _soundClient->_soundDatabase.addDataBundlePathMap(bundlePathName, bundlePath);
}
