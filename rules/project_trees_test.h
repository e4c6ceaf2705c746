// Small project trees of real shapes, shared by the detection and project
// kinds tests.
#pragma once

#include "testing/testing.h"

#include <filesystem>

namespace kestu::rules::fixtures {

namespace fs = std::filesystem;
using kestu::testing::TempDir;

// A Next.js app with TypeScript and Tailwind, installed by pnpm (linked store).
inline void make_next_pnpm_app(const TempDir& dir) {
  dir.write("package.json", R"({
    "name": "shop", "private": true,
    "scripts": {"dev": "next dev", "build": "next build"},
    "dependencies": {"next": "^14.2.3", "react": "^18.3.1", "react-dom": "^18.3.1"},
    "devDependencies": {"typescript": "^5.4.5", "tailwindcss": "^3.4.3", "@types/react": "^18"}
  })");
  dir.write("pnpm-lock.yaml", "lockfileVersion: '9.0'\n");
  dir.write("tsconfig.json", "{}");
  dir.write("next.config.mjs", "export default {};\n");
  dir.write(".nvmrc", "v20.11.1\n");
  dir.write("app/page.tsx", "export default function Page() { return null; }\n");
  // pnpm links each package from its store folder.
  dir.write("node_modules/.pnpm/next@14.2.3/node_modules/next/package.json",
            R"({"name": "next", "version": "14.2.3"})");
  fs::create_directory_symlink(".pnpm/next@14.2.3/node_modules/next", dir / "node_modules/next");
}

// A Laravel app with Livewire, installed packages and a Vite front end.
inline void make_laravel_app(const TempDir& dir) {
  dir.write("artisan", "#!/usr/bin/env php\n");
  dir.write("composer.json", R"({
    "require": {"php": "^8.2", "laravel/framework": "^11.0", "livewire/livewire": "^3.4"},
    "require-dev": {"phpunit/phpunit": "^11.0.1"}
  })");
  dir.write("composer.lock", "{}");
  dir.write("vendor/composer/installed.json", R"({"packages": [
    {"name": "laravel/prompts", "version": "v0.1.21"},
    {"name": "laravel/framework", "version": "v11.9.2"}], "dev": true})");
  dir.write("package.json", R"({"devDependencies": {"vite": "^5.0.0", "laravel-vite-plugin": "^1.0"}})");
  dir.write("package-lock.json", "{}");
  dir.write("vite.config.js", "");
  dir.mkdir("app");
  dir.mkdir("routes");
}

// A Rails app with its lock file and a .ruby-version.
inline void make_rails_app(const TempDir& dir) {
  dir.write("Gemfile",
            "source \"https://rubygems.org\"\n"
            "ruby \"3.2.2\"\n"
            "gem \"rails\", \"~> 7.1.3\"\n"
            "gem \"pg\", \"~> 1.1\"\n"
            "group :development, :test do\n"
            "  gem \"rspec-rails\"\n"
            "end\n");
  dir.write(
      "Gemfile.lock",
      "GEM\n  specs:\n      rails (7.0.0)\n    railties (7.1.3)\n    rails (7.1.3)\n      actionpack (= 7.1.3)\n");
  dir.write(".ruby-version", "3.3.0\n");
  dir.write("config/application.rb", "module Blog\nend\n");
  dir.mkdir("app");
}

// A Cargo workspace with shared dependencies and a pinned toolchain.
inline void make_cargo_workspace(const TempDir& dir) {
  dir.write("Cargo.toml",
            "[workspace]\nmembers = [\"crates/*\"]\nresolver = \"2\"\n\n"
            "[workspace.package]\nrust-version = \"1.75\"\nedition = \"2021\"\n\n"
            "[workspace.dependencies]\ntokio = { version = \"1.37\", features = [\"full\"] }\nserde = \"1.0\"\n"
            "axum = { path = \"../axum\" }\n");
  dir.write("Cargo.lock", "");
  dir.write("rust-toolchain.toml", "[toolchain]\nchannel = \"1.78.0\"\n");
  dir.write("crates/api/Cargo.toml", "[package]\nname = \"api\"\n");
}

// A Django project with a React front end built by Vite.
inline void make_django_vite_project(const TempDir& dir) {
  dir.write("manage.py", "#!/usr/bin/env python\n");
  dir.write("requirements.txt", "Django==5.0.6\ncelery>=5.3  # jobs\n-r base.txt\n");
  dir.write(".python-version", "3.12.3\n");
  dir.write("package.json", R"({"dependencies": {"react": "^18.3.1"}, "devDependencies": {"vite": "^5.2.0"}})");
  dir.write("package-lock.json", "{}");
  dir.write("vite.config.ts", "");
  dir.mkdir("frontend");
}

// A Flutter app with its platform folders.
inline void make_flutter_app(const TempDir& dir) {
  dir.write("pubspec.yaml",
            "name: notes\n"
            "environment:\n"
            "  sdk: \">=3.3.0 <4.0.0\"\n"
            "dependencies:\n"
            "  flutter:\n"
            "    sdk: flutter\n"
            "  http: ^1.2.1\n"
            "dev_dependencies:\n"
            "  flutter_test:\n"
            "    sdk: flutter\n");
  dir.write("pubspec.lock", "");
  dir.mkdir("lib");
  dir.mkdir("android/app/src/main");
  dir.mkdir("ios/Runner");
}

// A .NET solution with an ASP.NET Core project in src/Shop.Web.
inline void make_dotnet_solution(const TempDir& dir) {
  dir.write("Shop.sln", "Microsoft Visual Studio Solution File, Format Version 12.00\n");
  dir.write("global.json", R"({"sdk": {"version": "8.0.204", "rollForward": "latestFeature"}})");
  dir.write("src/Shop.Web/Shop.Web.csproj",
            "<Project Sdk=\"Microsoft.NET.Sdk.Web\">\n"
            "  <PropertyGroup><TargetFramework>net8.0</TargetFramework></PropertyGroup>\n"
            "  <ItemGroup>\n"
            "    <PackageReference Include=\"Microsoft.EntityFrameworkCore.SqlServer\" Version=\"8.0.4\" />\n"
            "  </ItemGroup>\n"
            "</Project>\n");
  dir.mkdir("src/Shop.Web/wwwroot");
}

// A Unity project with the solution files the editor generates.
inline void make_unity_project(const TempDir& dir) {
  dir.mkdir("Assets/Scenes");
  dir.write("ProjectSettings/ProjectVersion.txt",
            "m_EditorVersion: 2022.3.20f1\nm_EditorVersionWithRevision: 2022.3.20f1 (61c2feb0970d)\n");
  dir.write("Packages/manifest.json", R"({"dependencies": {}})");
  dir.mkdir("Library");
  dir.write("Assembly-CSharp.csproj", "<Project ToolsVersion=\"4.0\"></Project>\n");
  dir.write("Game.sln", "");
}

}  // namespace kestu::rules::fixtures
