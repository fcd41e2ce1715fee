// The model plug-in and its readers, the constellation commands and the plug-in
// registries' order: fixture files written into a scratch folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "conste.h"
#include "findfile.h"
#include "futil.h"
#include "plugins.h"
#include "scratch_dir.h"
#include "set_fixture.h"
#include "tovka_model.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

namespace {

// Each test gets its own set and scratch folder. Fixture files go into the folder, then line
// passes a command through a reader or parser just as a data file would, and the checks look at
// the set, at the registered models and at the lines the host captured. Models stay registered
// from one test to the next, so a test must look at its own names.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = fresh_set();
    ASSERT_TRUE(dir.ok());
  }
  void TearDown() override { testhost_freeset(st); }

  // A data-file line through the given reader.
  int line(ParseFunc f, const std::string& text, const std::string& from = "") {
    // Lines captured earlier are dropped, so a message found after this call belongs to this
    // command.
    testhost_clear();
    std::vector<char> t(text.begin(), text.end()), buf(2 * text.size() + 8);
    t.push_back('\0');
    char* argv[64];
    char* comment = nullptr;
    int argc = tokenize(t.data(), buf.data(), 64, argv, &comment);
    // The file the command is supposed to come from. It need not exist: its folder is what
    // matters, since names such as quad.obj are looked for beside it.
    std::string file = from.empty() ? dir.path() + "/data.speck" : from;
    return f(&st, argc, argv, &file[0], nullptr);
  }
  int mayaobj(const std::string& args) { return line(tovka_model_read, "mayaobj " + args); }

  // usemtl names the shading group, redSG, not the material. The scene's connectAttr line leads
  // from the group back to red and its colour.
  const char* kQuad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nusemtl redSG\nf 1 2 3 4\n";
  const char* kScene =
      "createNode lambert -n red\n\tsetAttr .c -type float3 1 0 0\n\tsetAttr .sro 0.5\n"
      "createNode shadingEngine -n redSG\n\tsetAttr .ihi 0\n"
      "connectAttr red.oc redSG.ss\n";

  stuff* st = nullptr;
  ScratchDir dir{"tovka_model"};
};

// Builds the bytes of a figure file: header floats, point count, coordinates, index count,
// indices, each 4 bytes in the machine's own byte order. The counts are passed apart from the data
// so that a test can claim more than it supplies.
std::string fig(std::vector<float> head, int np, std::vector<float> pts, int ni,
                std::vector<int> idx) {
  std::string b;
  auto put = [&](const void* p, size_t n) { b.append((const char*)p, n); };
  for (float h : head) put(&h, 4);
  put(&np, 4);
  for (float p : pts) put(&p, 4);
  put(&ni, 4);
  for (int i : idx) put(&i, 4);
  return b;
}

// Gives null both for an unknown name and for a model that is not a WavObj, so callers check one
// result.
WavObj* model(const char* name) {
  return dynamic_cast<WavObj*>(Model::find(name));
}

TEST_F(ModelTest, QuadWithAMaterialFromItsScene) {
  dir.write("quad.obj", kQuad);
  dir.write("quad.scene", kScene);
  EXPECT_EQ(mayaobj("-static quad.obj"), 1);
  WavObj* m = model("quad.obj");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pt.count, 4);
  ASSERT_NE(m->faces, nullptr);
  EXPECT_EQ(m->faces->nfaces(), 1);
  Appearance* ap = m->faces->ap;
  ASSERT_NE(ap, nullptr);
  ASSERT_NE(ap->use, nullptr);
  EXPECT_FLOAT_EQ(ap->use->Cs[0], 1);
  // The scene sets no diffuse value, so this is the default. The shininess of 2 below comes from
  // .sro 0.5.
  EXPECT_FLOAT_EQ(ap->use->Kd, 0.8f);
  EXPECT_FLOAT_EQ(ap->use->shininess, 2);
  // With -static the mesh goes into the set's own list and not into the table by timestep.
  ASSERT_NE(st->staticmeshes, nullptr);
  EXPECT_EQ(st->staticmeshes->type, MODEL);
  EXPECT_EQ(st->staticmeshes->wavobj, m);
  EXPECT_EQ(st->staticmeshes->objrender, qem_model_render);
}

TEST_F(ModelTest, Bunny) {
  const char* bunny = "/usr/share/glmark2/models/bunny.obj";
  if (access(bunny, R_OK) != 0) GTEST_SKIP() << "glmark2-data is not installed";
  EXPECT_EQ(mayaobj(std::string("-static ") + bunny), 1);
  WavObj* m = model(bunny);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->name, bunny);
  EXPECT_EQ(m->pt.count, 34835);
  ASSERT_NE(m->faces, nullptr);
  EXPECT_EQ(m->faces->next, nullptr);
  EXPECT_EQ(m->faces->nfaces(), 69666);
  EXPECT_EQ(m->faces->fv.count, 9 * 69666);  // three corners of three indices
  // The scene name is the model's with .obj replaced by .scene. A missing scene is reported, but
  // the geometry is still registered.
  EXPECT_TRUE(testhost_saw("Can't open Maya scene file /usr/share/glmark2/models/bunny.scene"));
  EXPECT_TRUE(testhost_saw("no material for group of 69666 faces?"));
  EXPECT_FALSE(testhost_saw("Surprise tag"));
}

TEST_F(ModelTest, LayeredShaderAndSearchPath) {
  dir.write("l.scene",
            "createNode layeredShader -n layer\ncreateNode shadingEngine -n layerSG\n"
            "connectAttr layer.oc layerSG.ss\n");
  std::string obj = dir.write("l.obj", "v 0 0 0\nusemtl layerSG\nf 1\n");
  // A layered shader is reported as unsupported, yet the read succeeds.
  ASSERT_EQ(WavObj::readFile("l.obj", obj.c_str(), (dir.path() + "/l.scene").c_str(), 1), 1);
  EXPECT_TRUE(testhost_saw("usemtl: no layered shaders; try multilister's Convert Solid Texture"));
  // A texture missing beside the scene is looked for along the search list.
  ScratchDir other("tovka_model_path");
  other.write("stone.rgb", "not an image either");
  std::string otherdir = other.path();
  // The array points into otherdir's characters, so that string has to outlive the call.
  char* dirs[] = {&otherdir[0], nullptr};
  filedirs(dirs);
  // The folder named in the scene does not exist here, so the lookup has to fall back on the last
  // part, stone.rgb. The texture reaches the group through two links, tex to stone and stone to
  // stoneSG.
  std::string scene = dir.write(
      "s.scene",
      "createNode blinn -n stone\ncreateNode file -n tex\n\tsetAttr .ftn -type string "
      "/far/away/stone.rgb\ncreateNode shadingEngine -n stoneSG\nconnectAttr tex.oc stone.c\n"
      "connectAttr stone.oc stoneSG.ss\n");
  obj = dir.write("s.obj", "v 0 0 0\nusemtl stoneSG\nf 1\n");
  testhost_clear();
  ASSERT_EQ(WavObj::readFile("s.obj", obj.c_str(), scene.c_str(), 1), 1);
  // The search list outlives the test, so it is reset before the scratch folder it names goes
  // away.
  filedirs(nullptr);
  EXPECT_TRUE(testhost_saw("Can't load texture (must be SGI image) " + otherdir + "/stone.rgb"))
      << testhost_last();
}

TEST_F(ModelTest, DataCommandOptions) {
  dir.write("ship.obj", "v 0 0 0\nf 1\n");
  // The result says whether the line was this reader's, not whether it worked: a bad option or a
  // missing model still gives 1, after a message. A command it does not know, as at the end of
  // this test, gives 0.
  EXPECT_EQ(mayaobj("extra ship.obj"), 1);
  EXPECT_TRUE(testhost_saw("expected [-scene scenename.ma] objmodel.obj"));
  EXPECT_EQ(st->staticmeshes, nullptr);
  EXPECT_EQ(mayaobj("nosuch.obj"), 1);
  EXPECT_TRUE(testhost_saw("nosuch.obj: can't find model file"));
  EXPECT_EQ(mayaobj("ship.obj"), 1);
  EXPECT_TRUE(testhost_saw("Can't open Maya scene file " + dir.path() + "/ship.scene"));
  // A timestep beyond the set's grows its table; the mesh shows only there.
  dazure_ensuretime(st, 0, 1);
  // Timesteps count from 0, so step 3 needs a table of four. Step 1 stays empty, because the mesh
  // goes into its own step.
  EXPECT_EQ(mayaobj("-time 3 ship.obj"), 1);
  EXPECT_EQ(st->ntimes, 4);
  ASSERT_NE(st->meshes[0][3], nullptr);
  EXPECT_EQ(st->meshes[0][1], nullptr);
  // Read again: the newer model is found, the older still draws for its mesh.
  Model* older = (Model*)st->meshes[0][3]->wavobj;
  EXPECT_EQ(mayaobj("-time 3 ship.obj"), 1);
  EXPECT_NE(Model::find("ship.obj"), older);
  // The newer mesh is put at the head of the list and the older one follows it. Reading again must
  // not free the older model, because that mesh still points at it.
  EXPECT_EQ(st->meshes[0][3]->next->wavobj, older);
  EXPECT_EQ(line(tovka_model_read, "waveobj ship.obj"), 0);
}

TEST_F(ModelTest, SeenFile) {
  std::string path = dir.write("seen.obj", "v 0 0 0\nf 1\n");
  EXPECT_EQ(Model::seenFile(nullptr), 0);
  EXPECT_EQ(Model::seenFile((dir.path() + "/absent.obj").c_str()), 0);
  // The file exists but no model has been read from it. The other answers are 0 for no such file,
  // 1 for read and unchanged, and -1 for changed since.
  EXPECT_EQ(Model::seenFile(path.c_str()), -2);
  ASSERT_EQ(mayaobj("-static " + path), 1);
  EXPECT_EQ(Model::seenFile(path.c_str()), 1);
  // The file changed after it was read.
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_EQ(Model::seenFile(path.c_str()), -1);
}

TEST_F(ModelTest, ObjLines) {
  // A face naming a missing vertex or texture vertex abandons the file and registers nothing,
  // hence the null names. Other bad lines are reported and skipped, and a model still results,
  // perhaps without faces.
  struct Case {
    const char* text;
    const char* name;     // model looked up afterwards, or null when none should be registered
    const char* message;  // a line printed, or null
    int faces;
  } cases[] = {
      {"v 0 0 0\nv 1 0 0\nvt 0 0\nvt 1 0\nvn 0 0 1\nf 1/1/1 2/2/1 1//1\n", "a.obj", nullptr, 1},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 5\n", nullptr,
       "There's no vertex number 5! Only have 4", 0},
      {"v 0 0 0\nf 1/3\n", nullptr, "There's no texture-vertex number 3!  Only have 0", 0},
      {"v 0 0 0\nf 1 99999999999\n", nullptr, "There's no vertex number 99999999999! Only have 1",
       0},
      {"v 0 0 0\nf 1/x\n", "a.obj", "f: expected series of NN/NN/NN", 0},
      {"scale 1 2\nv 0 0 0\n", "a.obj", "scale: expected 1 or 3 floats", 0},
      {"frob 1\nv 0 0 0\nf 1\n", "a.obj", "Surprise tag", 1},
      {"v 1\n", "a.obj", "v: expected 3 floats", 0},
      {"usemtl\n", "a.obj", "usemtl: expected material name", 0},
      {"usemtl nosuch other\n", "a.obj", "usemtl: no known appearances listed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string path = dir.write("a.obj", c.text);
    // The cases share one name, so an earlier case's model may still be registered. A failed read
    // must leave that one in place, and a good read must put a new one in front of it.
    Model* before = Model::find("a.obj");
    testhost_clear();
    int ok = WavObj::readFile("a.obj", path.c_str(), (dir.path() + "/none.scene").c_str(), 1);
    EXPECT_EQ(ok, c.name != nullptr);
    if (c.message != nullptr) {
      EXPECT_TRUE(testhost_saw(c.message)) << testhost_last();
    }
    if (c.name == nullptr) {
      EXPECT_EQ(Model::find("a.obj"), before);
      continue;
    }
    WavObj* m = model(c.name);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m, before);
    // A file without a usable f line leaves faces null, which counts as 0.
    EXPECT_EQ(m->faces != nullptr ? m->faces->nfaces() : 0, c.faces);
  }
  WavObj* m = model("a.obj");
  ASSERT_NE(m, nullptr);
}

TEST_F(ModelTest, CornersAndGroups) {
  // The g lines split the file into models named after the file and the group. The four corners of
  // the first face cover each way of writing one: all three indices, no texture, no normal, vertex
  // alone.
  std::string path = dir.write(
      "g.obj",
      "g first\nscale 2\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
      "vt 0 0\nvn 0 0 1\nf 1/1/1 2//1 3/1 4\ng second\nv 5 5 5\nf 1\n");
  ASSERT_EQ(WavObj::readFile("g.obj", path.c_str(), "/nonexistent.scene", 1), 1);
  WavObj* first = model("g.obj:first");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pt.count, 8);
  EXPECT_FLOAT_EQ(first->pt.v[1].x[0], 2);
  // Three indices a corner, for vertex, texture and normal, counted from 0 with -1 for one left
  // out. So "2//1" becomes 1, -1, 0 and "3/1" becomes 2, 0, -1.
  const int want[] = {0, 0, 0, 1, -1, 0, 2, 0, -1, 3, -1, -1};
  ASSERT_EQ(first->faces->fv.count, 12);
  for (int i = 0; i < 12; i++) EXPECT_EQ(first->faces->fv.v[i], want[i]) << i;
  // Numbering restarts after the group line.
  WavObj* second = model("g.obj:second");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->pt.count, 1);
  // The scale, unlike the numbering, carries over to the next group: 5 * 2 = 10.
  EXPECT_FLOAT_EQ(second->pt.v[0].x[0], 10);
  EXPECT_EQ(second->faces->fv.v[0], 0);
  EXPECT_TRUE(testhost_saw("no material for group of 1 faces?"));

  // A bad vertex late in the file: what the earlier group line registered stays.
  path = dir.write("e.obj", "v 0 0 0\nf 1\ng part\nv 1 1 1\nf 5\n");
  testhost_clear();
  EXPECT_EQ(WavObj::readFile("e.obj", path.c_str(), "/nonexistent.scene", 1), 0);
  EXPECT_TRUE(testhost_saw("Reading .obj file " + path +
                           " line 5: There's no vertex number 5! Only have 1"));
  EXPECT_TRUE(testhost_saw(" f 5"));
  WavObj* kept = model("e.obj");
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(kept->name, "e.obj");
  EXPECT_EQ(Model::find("e.obj:part"), nullptr);
}

// Scene files end each statement with ';', usually glued to the last value.
TEST_F(ModelTest, SceneValuesBeforeASemicolon) {
  std::string path = dir.write("semi.scene",
                               "createNode blinn -n m\n"
                               "\tsetAttr \".dc\" 0.25;\n"
                               "\tsetAttr \".sro\" 0.5;\n"
                               "\tsetAttr \".c\" -type \"float3\" 0.1 0.2 0.3;\n"
                               "createNode lambert -n spaced\n"
                               "\tsetAttr \".dc\" 0.75 ;\n");
  MayaScene sc;
  // readScene is called directly here, so the test sets the scene's name itself.
  sc.fname = shmstrdup(path.c_str());
  ASSERT_EQ(sc.readScene(path.c_str(), 0), 1);
  Appearance* m = Appearance::find(sc.nodes, "m");
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->Kd, 0.25f);
  EXPECT_FLOAT_EQ(m->shininess, 2);
  // The blue value is the one glued to the semicolon, "0.3;", and must still read as 0.3.
  EXPECT_FLOAT_EQ(m->Cs[2], 0.3f);
  Appearance* spaced = Appearance::find(sc.nodes, "spaced");
  ASSERT_NE(spaced, nullptr);
  EXPECT_FLOAT_EQ(spaced->Kd, 0.75f);
}

// "scale" takes its leading numbers: one is uniform, three are per axis, whatever follows.
TEST_F(ModelTest, ScaleTakesItsLeadingNumbers) {
  struct {
    const char* line;
    float x, z;
  } cases[] = {{"scale 2 junk", 2, 2},
               {"scale 2", 2, 2},
               {"scale 1 2 3 # xyz", 1, 3},
               {"scale 1 2 3 4", 1, 3}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The vertex is (1, 1, 1), so its stored coordinates are the scale factors themselves. Two
    // numbers are the count that is refused, as "scale 1 2" in ObjLines shows.
    std::string path = dir.write("s.obj", std::string(c.line) + "\nv 1 1 1\nf 1\n");
    testhost_clear();
    ASSERT_EQ(WavObj::readFile("s.obj", path.c_str(), "/nonexistent.scene", 1), 1);
    EXPECT_FALSE(testhost_saw("scale: expected")) << testhost_last();
    WavObj* m = model("s.obj");
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->pt.v[0].x[0], c.x);
    EXPECT_FLOAT_EQ(m->pt.v[0].x[2], c.z);
  }
}

TEST_F(ModelTest, SceneFiles) {
  // .sro is mapped to a shininess, 1 to 128 and 0.5 to 2, while .cp is limited: 1e9 gives 128, the
  // largest exponent OpenGL accepts, and nan gives 20. A setAttr that breaks off in the middle
  // fails the whole scene.
  struct Case {
    const char* text;
    int ok;
    const char* message;
    float shininess;  // of material m, or -1 when not checked
  } cases[] = {
      {"createNode blinn -n m\n\tsetAttr .sro 1\n", 1, nullptr, 128},
      {"createNode blinn -n m\n\tsetAttr .sro 0.5\n", 1, nullptr, 2},
      {"createNode phong -n m\n\tsetAttr .cp nan\n", 1, nullptr, 20},
      {"createNode phong -n m\n\tsetAttr .cp 1e9\n", 1, nullptr, 128},
      {"FOR4", 1, "\"Maya binary\" file?", -1},
      {"createNode lambert -n m\n\tbogus 1 2\n", 0, "line 2: material node: expected setAttr", -1},
      {"createNode file -n t\n\tsetAttr .x\n", 0, "createNode file: expected setAttr", -1},
      {"createNode file -n t\n\tsetAttr .a -b c d\n", 0, "Surprise EOF", -1},
      // Two file nodes naming each other end the walk.
      {"createNode file -n a\n\tsetAttr .ftn -type string a.rgb\ncreateNode file -n b\n\tsetAttr "
       ".ftn -type string b.rgb\nconnectAttr a.oc b.c\nconnectAttr b.oc a.c\n",
       1, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    // A plain C string would end at the NUL after FOR4, so the text is rebuilt here with its
    // length of 6 stated. The reader warns about it and still returns 1.
    if (text == "FOR4") text = std::string("FOR4\0\n", 6) + "createNode lambert -n m\n";
    std::string path = dir.write("s.scene", text);
    MayaScene sc;
    sc.fname = shmstrdup(path.c_str());
    testhost_clear();
    EXPECT_EQ(sc.readScene(path.c_str(), 0), c.ok);
    if (c.message != nullptr) {
      EXPECT_TRUE(testhost_saw(c.message)) << testhost_last();
    }
    if (c.shininess >= 0) {
      Appearance* m = Appearance::find(sc.nodes, "m");
      ASSERT_NE(m, nullptr);
      EXPECT_FLOAT_EQ(m->shininess, c.shininess);
    }
    // Just one case has a node called "a", the pair of file nodes connected in a ring.
    Appearance* a = Appearance::find(sc.nodes, "a");
    if (a != nullptr) {
      EXPECT_EQ(
          a->HookTextures([](int*, void*, Appearance*, WavFaces*) { return 0; }, nullptr, nullptr),
          1);
      a->txloaded = -1;
      a->use->txloaded = -1;
      // Returning at all is the check here: the connections lead from a to b and back to a.
      a->loadTextures();
    }
  }
}

TEST_F(ModelTest, TextureFoundInTheSceneFolder) {
  dir.write("wood.rgb", "not an image");
  // The texture's path names a drive that means nothing here, so just its last part, wood.rgb, can
  // be found, in the folder of the scene.
  std::string scene = dir.write(
      "t.scene",
      "createNode lambert -n wood\ncreateNode file -n tex\n\tsetAttr .ftn -type string "
      "C:/textures/wood.rgb\ncreateNode shadingEngine -n woodSG\nconnectAttr tex.oc wood.c\n"
      "connectAttr wood.oc woodSG.ss\n");
  std::string obj = dir.write("t.obj", "v 0 0 0\nusemtl woodSG\nf 1\n");
  ASSERT_EQ(WavObj::readFile("t.obj", obj.c_str(), scene.c_str(), 1), 1);
  // Found beside the scene; it is no SGI image, so loading fails with its path.
  EXPECT_TRUE(testhost_saw("Can't load texture (must be SGI image) " + dir.path() + "/wood.rgb"));
}

TEST_F(ModelTest, Constellations) {
  // The three points lie 1, 2 and 3 from the origin, which is where the near and far values
  // checked below come from.
  dir.write("ursa.con", "Name: Ursa Major\nLines:\n1 0 0\n0 2 0\nbreak\n0 0 3\n}\n");
  dir.write("urb.con", "Name: Urbs\nLines:\n2 0 0\n}\n");
  dir.write("orion.fig", fig({0, 0, 2, 3, 10}, 2, {0, 0, 1, 1}, 3, {0, 1, 7}));
  dir.write("orion.con", "Name: Orion\nArt: orion.fig\nLines:\n0 4 0\n}\n");
  // The list opens with the number of names. They are bare, so each file is looked for beside the
  // list.
  std::string list = dir.write("list", "4\nursa.con missing.con urb.con orion.con\n");
  EXPECT_EQ(line(conste_read, "conste " + list), 1);
  EXPECT_TRUE(testhost_saw("Data file missing.con not found."));
  ASSERT_EQ(st->conste, 1);
  constestuff* cs = (constestuff*)st->constedata;
  // The missing file keeps its slot, with state 0, so an index into constes matches the position
  // in the list: 2 is Urbs and 3 is Orion.
  ASSERT_EQ(cs->num_constes, 4);
  EXPECT_STREQ(cs->constes[0].name, "Ursa Major");
  EXPECT_FLOAT_EQ(cs->constes[0].lnear, 1);
  EXPECT_FLOAT_EQ(cs->constes[0].lfar, 3);
  EXPECT_EQ(cs->constes[1].state, 0);
  EXPECT_EQ(cs->constes[3].fig_filename, dir.path() + "/orion.fig");

  // The cases run in order on one set, and a reply names just those whose state changed. Hiding
  // all at first therefore names none, and the second "show Ur" is empty after the first has
  // matched both names by prefix. A colour with two numbers is not taken, so the old one is
  // printed.
  struct Case {
    const char* command;
    const char* reply;
  } cases[] = {
      {"con line hide all", "hide constellation lines : "},
      {"con line show Ur", "show constellation lines : Ursa Major Urbs "},
      {"con line show Ur", "show constellation lines : "},
      {"con fig color 1 0 0", "figures color 1.000 0.000 0.000 (RGB constellation figure color)"},
      {"con fig color 0 1", "figures color 1.000 0.000 0.000 (RGB constellation figure color)"},
      {"con lines color", "lines color 0.400 0.400 0.800 (RGB constellation line color)"},
      {"con bogus",
       "conste {line|fig} {show|hide} [constname...|all] -or- {line|fig} color [R G B]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(line(conste_parse_args, c.command), 1);
    EXPECT_EQ(testhost_last(), c.reply);
  }
  // The lowest bit of state says whether the lines are shown: Urbs was matched by "Ur", Orion was
  // not.
  EXPECT_EQ(cs->constes[2].state & 1, 1);
  EXPECT_EQ(cs->constes[3].state & 1, 0);
  // The bare command is accepted without a word, while another command's line is left for others
  // with 0.
  EXPECT_EQ(line(conste_parse_args, "con"), 1);
  EXPECT_TRUE(testhost_lines().empty());
  EXPECT_EQ(line(conste_parse_args, "color red"), 0);
}

TEST_F(ModelTest, ConstellationsNeedLoading) {
  EXPECT_EQ(line(conste_parse_args, "con line show all"), 1);
  EXPECT_EQ(testhost_last(), "conste: no constellations loaded");
  // Unlike mayaobj, this reader returns 0 when the file name is missing or the file cannot be
  // found.
  EXPECT_EQ(line(conste_read, "conste"), 0);
  EXPECT_EQ(line(conste_read, "conste " + dir.path() + "/none"), 0);
  EXPECT_TRUE(testhost_saw("data file not found."));
}

TEST(ConsteFiles, ListCounts) {
  // The count is an upper limit, not a promise: 2147483647 with three names gives 3, so storage
  // must not be sized from it. Zero, a negative count or no number at all gives an empty list.
  struct Case {
    const char* text;
    size_t n;
  } cases[] = {{"2147483647 a b c", 3}, {"0 a", 0}, {"-3 a", 0},
               {"2 a b c", 2},          {"x a", 0}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(conste_parse_list(c.text).size(), c.n);
  }
  // A name is cut at 255 characters and the rest is taken as the next one, 255 + 45 = 300. The
  // count of 2 leaves room for that second piece.
  std::vector<std::string> two = conste_parse_list(("2 " + std::string(300, 'a')).c_str());
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].size(), 255u);
  EXPECT_EQ(two[1].size(), 45u);
}

TEST(ConsteFiles, FigureFiles) {
  // The counts are tested against what is really there: a million indices are claimed where one
  // follows. An index beyond the points, 7 with two points, does not make a file unsound. The nan
  // case matters because comparisons with nan are false, so a plain range test could let it
  // through.
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"sound", fig({0, 0, 2, 3, 10}, 2, {0, 0, 1, 1}, 3, {0, 1, 7}), true},
      {"size 1, no centre", fig({0, 0, 0, 1, 0}, 1, {0, 0}, 1, {0}), true},
      {"centre 0, size 2", fig({0, 0, 0, 2, 0}, 1, {0, 0}, 1, {0}), false},
      {"too many points", fig({0, 0, 1, 1, 0}, 70000, {}, 0, {}), false},
      {"negative points", fig({0, 0, 1, 1, 0}, -1, {}, 0, {}), false},
      {"index count past the end", fig({0, 0, 1, 1, 0}, 1, {0, 0}, 1000000, {1}), false},
      {"short header", std::string(10, '\0'), false},
      {"nan size", fig({0, 0, 1, NAN, 0}, 0, {}, 0, {}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    constefig f;
    EXPECT_EQ(conste_parse_fig((const unsigned char*)c.bytes.data(), c.bytes.size(), &f), c.ok);
  }
}

TEST(PluginRegistries, AskingOrder) {
  // The registries last as long as the process and the test cannot empty them, so the order can be
  // checked only if plugin_init has not run yet.
  for (const parser* p = tovka_readers(); p != nullptr; p = p->next)
    if (strcmp(p->whose, "warp") == 0) GTEST_SKIP() << "plugin_init ran earlier in this process";
  // The shell registers its reader and parser just before the built-ins.
  tovka_add_reader([](stuff**, int, char**, char*, void*) { return 0; }, "tovkalens", nullptr);
  tovka_add_commands([](stuff**, int, char**, char*, void*) { return 0; }, "tovkalens", nullptr);
  plugin_init();
  // The second call must add nothing, or the names below would appear twice.
  plugin_init();
  std::string readers, commands;
  for (const parser* p = tovka_readers(); p != nullptr; p = p->next)
    readers += std::string(p->whose) + " ";
  for (const parser* p = tovka_commands(); p != nullptr; p = p->next)
    commands += std::string(p->whose) + " ";
  // The latest entry is asked first, so tovkalens, added before the built-ins, comes last.
  EXPECT_EQ(readers, "conste warp mayaobj tovkalens ");
  EXPECT_EQ(commands, "conste tovkalens ");
}

}  // namespace
